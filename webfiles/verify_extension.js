// verify_extension.js
