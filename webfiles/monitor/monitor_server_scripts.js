// monitor/monitor_server_scripts.js
