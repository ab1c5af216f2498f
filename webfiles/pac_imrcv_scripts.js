// pac_imrcv_scripts.js
