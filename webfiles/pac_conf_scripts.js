// pac_conf_scripts.js
