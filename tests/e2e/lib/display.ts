// The run's one virtual display: Xvfb picks a free display number itself
// (-displayfd) and writes it when it is ready for clients.
import { startProcess, type Started } from "./processes";

export interface Display {
  name: string; // ":<n>"
  server: Started;
}

export async function startDisplay(logFile: string): Promise<Display> {
  const server = startProcess(
    "Xvfb",
    "Xvfb",
    ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
    { env: process.env, stdio: ["ignore", "ignore", "pipe", "pipe"], logFile },
  );
  const number = await new Promise<string>((resolve, reject) => {
    let text = "";
    const pipe = server.child.stdio[3];
    if (pipe === null || pipe === undefined || !("on" in pipe)) {
      reject(new Error("Xvfb: no display pipe"));
      return;
    }
    pipe.on("data", (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes("\n")) resolve(text.trim());
    });
    void server.exited.then((code) => reject(new Error(`Xvfb ended (${code}) before it was ready`)));
  });
  return { name: `:${number}`, server };
}
