#!/usr/bin/env python3
"""A gRPC trace collector for tests: answers the OTLP Export method and
appends each request, as hex, to the file named on the command line. Prints
its port once it listens on 127.0.0.1."""
import sys
from concurrent import futures

import grpc

METHOD = "/opentelemetry.proto.collector.trace.v1.TraceService/Export"


def main():
    out = sys.argv[1]

    def export(request, context):
        with open(out, "a") as f:
            f.write(request.hex() + "\n")
        meta = dict(context.invocation_metadata())
        with open(out + ".meta", "a") as f:
            f.write(meta.get("x-collector-key", "") + "\n")
        return b""

    handler = grpc.method_handlers_generic_handler(
        "opentelemetry.proto.collector.trace.v1.TraceService",
        {"Export": grpc.unary_unary_rpc_method_handler(export)},
    )
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=2))
    server.add_generic_rpc_handlers((handler,))
    port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    print(port, flush=True)
    sys.stdin.read()  # runs until the test closes our input
    server.stop(0)


if __name__ == "__main__":
    main()
