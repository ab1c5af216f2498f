// client_side_scripts.js
