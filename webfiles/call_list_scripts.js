// call_list_scripts.js
