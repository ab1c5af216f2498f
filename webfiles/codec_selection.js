// codec_selection.js
