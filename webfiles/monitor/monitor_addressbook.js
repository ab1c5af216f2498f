// monitor/monitor_addressbook.js
