// pac_dragndrop.js
