// sorttable.js
