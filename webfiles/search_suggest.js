// search_suggest.js
