// pac_server_scripts.js
