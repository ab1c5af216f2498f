// monitor/monitor_cell.js
