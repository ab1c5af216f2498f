// monitor/monitor_conf.js
