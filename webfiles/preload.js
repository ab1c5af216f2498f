// preload.js
