#!/usr/bin/env python3
"""Idle tunnels for the memory benchmark (scripts/bench-idle-memory.sh).

  idle_tunnels.py sink PORT
      Accepts on 127.0.0.1:PORT and holds every connection open without sending anything.
  idle_tunnels.py hold PROXY_PORT TARGET_PORT COUNT (connect|socks|plain)
      Opens COUNT connections to 127.0.0.1:PROXY_PORT; with "connect" each asks for an HTTP CONNECT
      tunnel to 127.0.0.1:TARGET_PORT and waits for the 200 reply, with "socks" for a SOCKS 5 one
      (no authentication) and waits for its success reply, with "plain" the proxy is a TCP forward
      and the connection is the tunnel. Prints "open N" once all are up (or "failed ..."
      and exits 1), then holds them until its standard input closes.

Both loop only over loopback, and every wait is bounded.
"""
import asyncio
import socket
import sys

PARALLEL = 64
STEP_TIMEOUT = 10.0


async def sink(port):
    held = set()

    class Hold(asyncio.Protocol):
        def connection_made(self, transport):
            self.transport = transport
            held.add(transport)

        def connection_lost(self, exc):
            held.discard(self.transport)

    loop = asyncio.get_running_loop()
    server = await loop.create_server(Hold, "127.0.0.1", port, backlog=4096)
    print("listening", flush=True)
    async with server:
        await server.serve_forever()


async def recv_exactly(loop, s, n):
    data = b""
    while len(data) < n:
        chunk = await asyncio.wait_for(loop.sock_recv(s, n - len(data)), STEP_TIMEOUT)
        if not chunk:
            raise ConnectionError("closed before the reply")
        data += chunk
    return data


async def socks_connect(loop, s, target_port):
    await loop.sock_sendall(s, b"\x05\x01\x00")
    if await recv_exactly(loop, s, 2) != b"\x05\x00":
        raise ConnectionError("greeting refused")
    await loop.sock_sendall(s, b"\x05\x01\x00\x01\x7f\x00\x00\x01" + target_port.to_bytes(2, "big"))
    reply = await recv_exactly(loop, s, 10)
    if reply[1] != 0:
        raise ConnectionError(f"reply {reply[1]}")


async def open_one(loop, proxy_port, request, socks_target=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    try:
        await asyncio.wait_for(loop.sock_connect(s, ("127.0.0.1", proxy_port)), STEP_TIMEOUT)
        if socks_target:
            await socks_connect(loop, s, socks_target)
        if request:
            await loop.sock_sendall(s, request)
            reply = b""
            while b"\r\n\r\n" not in reply:
                chunk = await asyncio.wait_for(loop.sock_recv(s, 1024), STEP_TIMEOUT)
                if not chunk:
                    raise ConnectionError("closed before the reply")
                reply += chunk
            status = reply.split(b"\r\n", 1)[0]
            if b" 200" not in status:
                raise ConnectionError("reply " + status.decode(errors="replace"))
        return s
    except BaseException:
        s.close()
        raise


async def hold(proxy_port, target_port, count, mode):
    loop = asyncio.get_running_loop()
    target = f"127.0.0.1:{target_port}"
    request = f"CONNECT {target} HTTP/1.1\r\nHost: {target}\r\n\r\n".encode() if mode == "connect" else None
    socks = []
    gate = asyncio.Semaphore(PARALLEL)

    async def one():
        async with gate:
            socks.append(await open_one(loop, proxy_port, request, target_port if mode == "socks" else None))

    tasks = [asyncio.create_task(one()) for _ in range(count)]
    results = await asyncio.gather(*tasks, return_exceptions=True)
    failures = [r for r in results if isinstance(r, BaseException)]
    if failures:
        print(f"failed: {len(socks)} of {count} open; first error: {failures[0]!r}", flush=True)
        sys.exit(1)
    if mode == "plain":
        # A TCP forward dials its backend after the accept: give it a moment to finish.
        await asyncio.sleep(1.0)
    print(f"open {len(socks)}", flush=True)
    await loop.run_in_executor(None, sys.stdin.read)
    for s in socks:
        s.close()


def main(argv):
    if len(argv) == 3 and argv[1] == "sink":
        asyncio.run(sink(int(argv[2])))
    elif len(argv) == 6 and argv[1] == "hold" and argv[5] in ("connect", "socks", "plain"):
        asyncio.run(hold(int(argv[2]), int(argv[3]), int(argv[4]), argv[5]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
