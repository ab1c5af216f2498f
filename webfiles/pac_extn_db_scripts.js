// pac_extn_db_scripts.js
