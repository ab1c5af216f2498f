// monitor/monitor_grid.js
