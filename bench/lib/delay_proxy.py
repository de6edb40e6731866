#!/usr/bin/env python3
"""A TCP relay that holds every byte back for DELAY_MS in each direction, for
benchmarks on a machine whose kernel has no netem: a request and its reply
take 2 x DELAY_MS more, and each new connection waits one round trip before
it is connected on (the handshake a real link would cost).

    delay_proxy.py LISTEN_PORT TARGET_PORT DELAY_MS

Prints "ready" once it listens on 127.0.0.1:LISTEN_PORT.
"""
import asyncio
import sys


async def pump(reader, writer, delay):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def later():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                break
            writer.write(data)
            await writer.drain()
        try:
            writer.write_eof()
        except OSError:
            pass

    sender = asyncio.create_task(later())
    try:
        while True:
            data = await reader.read(256 * 1024)
            if not data:
                break
            queue.put_nowait((loop.time() + delay, data))
    except OSError:
        pass
    queue.put_nowait((loop.time() + delay, None))
    try:
        await sender
    except OSError:
        pass


async def main():
    listen, target, delay = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]) / 1000

    async def serve(cr, cw):
        await asyncio.sleep(2 * delay)
        try:
            ur, uw = await asyncio.open_connection("127.0.0.1", target)
        except OSError:
            cw.close()
            return
        await asyncio.gather(pump(cr, uw, delay), pump(ur, cw, delay), return_exceptions=True)
        cw.close()
        uw.close()

    server = await asyncio.start_server(serve, "127.0.0.1", listen, backlog=1024)
    print("ready", flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
