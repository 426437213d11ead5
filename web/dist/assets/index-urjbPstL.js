// Placeholder until the application is built: shows the panel's name and the
// version the server reports.
const root = document.getElementById("root");
const main = document.createElement("main");
const title = document.createElement("h1");
title.textContent = "ZorvikPanel";
const note = document.createElement("p");
note.textContent = "The web interface is not part of this build yet.";
main.append(title, note);
root.append(main);
fetch("/api/version", { headers: { Accept: "application/json" } })
  .then((r) => (r.ok ? r.json() : null))
  .then((v) => {
    if (!v) return;
    const ver = document.createElement("p");
    ver.className = "version";
    ver.textContent = `${v.name} ${v.version} (built ${v.build_time})`;
    main.append(ver);
  })
  .catch(() => {});
