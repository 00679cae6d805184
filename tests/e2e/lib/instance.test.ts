// The ports the journeys give the program and the driver to listen on.
import { readFileSync } from "node:fs";
import { createServer, type Server } from "node:net";
import { describe, expect, it } from "vitest";
import { freePort, listens } from "./instance";

function listenOn(port: number): Promise<Server> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.on("error", fail);
    server.listen(port, "127.0.0.1", () => done(server));
  });
}

describe("freePort", () => {
  it("gives ports that no connection gets as its own end, free to listen on", async () => {
    // The kernel hands out its range to every connection's own end: a port
    // from there could be taken between the choice and the program's bind.
    const [low, high] = readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/).map(Number);
    for (let i = 0; i < 20; i++) {
      const port = await freePort();
      expect(port < (low as number) || port > (high as number)).toBe(true);
      expect(listens(port)).toBe(false);
      const server = await listenOn(port);
      expect(listens(port)).toBe(true);
      await new Promise((done) => server.close(done));
    }
  });
});
