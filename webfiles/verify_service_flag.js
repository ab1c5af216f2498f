// verify_service_flag.js
