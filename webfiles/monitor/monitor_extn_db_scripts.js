// monitor/monitor_extn_db_scripts.js
