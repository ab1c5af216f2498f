// verify_extension.js: checks as it is typed whether an account name is still free.
// A field asks for the check with the attribute data-verify="extension"; the
// answer shows as text in a note right after the field, in the words of
// the field's data-ok and data-bad attributes (the page's dictionary
// texts), or English ones. The checking itself is tolvard_verify_fields of
// client_side_scripts.js, which the page header loads first.
tolvard_verify_fields("extension", "action=verify_extension&extension=",
  // 200 "Already Exists": the name is taken; 404: it is free.
  function (field, doc) {
    var taken = tolvard_element_text(doc, "code") === "200";
    return [!taken, taken ? (field.getAttribute("data-bad") || "This name is already taken")
                          : (field.getAttribute("data-ok") || "Free")];
  });
