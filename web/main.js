// Shows what the editor's start-up script gave this page and keeps a connection to the plug-in's
// control port.
const DEFAULT_PORT = 7845;

const show = (id, text) => {
  document.getElementById(id).textContent = text;
};

const port = Number(globalThis.VARNIK_WS_PORT) || DEFAULT_PORT;
show("env", String(globalThis.VARNIK_ENV ?? "not set"));
show("version", String(globalThis.VARNIK_VST_VERSION ?? "not set"));
show("port", String(port));

function setConnection(state, text) {
  const cell = document.getElementById("connection");
  cell.dataset.state = state;
  cell.textContent = text;
}

let delay = 500;
function connect() {
  const socket = new WebSocket(`ws://127.0.0.1:${port}`);
  socket.addEventListener("open", () => {
    delay = 500;
    setConnection("open", "connected");
  });
  socket.addEventListener("message", (event) => {
    let type = "(not JSON)";
    try {
      type = String(JSON.parse(event.data).type);
    } catch {
      // shown as not JSON
    }
    show("last", type);
  });
  socket.addEventListener("close", () => {
    setConnection("closed", `not connected; retrying in ${delay / 1000} s`);
    setTimeout(connect, delay);
    delay = Math.min(delay * 2, 8000);
  });
}
connect();
