// pac_dnd_scripts.js
