// monitor/monitor_dragdrop.js
