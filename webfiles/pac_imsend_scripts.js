// pac_imsend_scripts.js
