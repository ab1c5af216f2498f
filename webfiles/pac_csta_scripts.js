// pac_csta_scripts.js
