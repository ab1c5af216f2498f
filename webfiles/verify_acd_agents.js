// verify_acd_agents.js: checks as it is typed whether every agent of an agent group exists.
// A field asks for the check with the attribute data-verify="agents"; the
// answer shows as text in a note right after the field, in the words of
// the field's data-ok and data-bad attributes (the page's dictionary
// texts), or English ones. The checking itself is tolvard_verify_fields of
// client_side_scripts.js, which the page header loads first.
tolvard_verify_fields("agents", "action=verify_agents&accounts=",
  // 200: every listed agent exists; 404 names the first that does not.
  function (field, doc) {
    var good = tolvard_element_text(doc, "code") === "200";
    return [good, good ? (field.getAttribute("data-ok") || "All agents found")
                       : (field.getAttribute("data-bad") || "Not found:") + " " + tolvard_element_text(doc, "extension")];
  });
