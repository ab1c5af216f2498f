// pac_imrcv_scripts.js
// Receives the instant messages sent to the logged-in user: one request
// waits at the exchange until a message comes (or two minutes pass), then
// the message is added to the element with id "im_messages" and the next
// request waits.
function im_receive_show(text) {
  var list = document.getElementById("im_messages");
  if (!list) return;
  var entry = document.createElement("div");
  entry.className = "im_message";
  entry.textContent = text;
  list.appendChild(entry);
}

function im_receive_poll() {
  var request = new XMLHttpRequest();
  request.open("GET", "ajax.htm?action=wait_for_im", true);
  request.onload = function () {
    var doc = request.responseXML;
    var im = doc ? doc.getElementsByTagName("IM")[0] : null;
    if (request.status !== 200 || !im) {
      // No account in this session, or another request already waits.
      setTimeout(im_receive_poll, 5000);
      return;
    }
    // An empty message: the time limit passed, or the exchange answered at
    // once because it holds no more requests; no need to ask again at once.
    if (im.textContent !== "") {
      im_receive_show(im.textContent);
      im_receive_poll();
    } else {
      setTimeout(im_receive_poll, 1000);
    }
  };
  request.onerror = function () { setTimeout(im_receive_poll, 5000); };
  request.send();
}

window.addEventListener("load", im_receive_poll);
