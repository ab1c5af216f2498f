// dialplan_test_script.js
