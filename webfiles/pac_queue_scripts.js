// pac_queue_scripts.js
