// verify_service_flag.js: checks as it is typed whether a service flag of that name exists.
// A field asks for the check with the attribute data-verify="service_flag"; the
// answer shows as text in a note right after the field, in the words of
// the field's data-ok and data-bad attributes (the page's dictionary
// texts), or English ones. The checking itself is tolvard_verify_fields of
// client_side_scripts.js, which the page header loads first.
tolvard_verify_fields("service_flag", "action=verify_service_flag&service_flag=",
  // 200: the service flag exists; 404: there is none of that name.
  function (field, doc) {
    var found = tolvard_element_text(doc, "code") === "200";
    return [found, found ? (field.getAttribute("data-ok") || "Service flag found")
                         : (field.getAttribute("data-bad") || "No service flag of this name")];
  },
  // A night-service field holds conditions, words separated by blanks: a
  // service flag's name, or "#t" (always). One name is checked; a field of
  // several conditions is left to the form.
  function (value) {
    var names = value.split(/\s+/).filter(function (w) { return w && w !== "#t"; });
    return names.length === 1 ? names[0] : "";
  });
