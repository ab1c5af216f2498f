// pac_trunks_scripts.js
