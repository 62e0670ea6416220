#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Times 800 x 800 predictions of a TorchScript model in Python torch at its default threads.

    python_predict.py MODEL RUNS     prints the mean seconds of RUNS predictions after warm-up
    python_predict.py MODEL --serve  after warm-up prints "ready", then for every line read from
                                     standard input makes one prediction and prints its seconds,
                                     so a benchmark can take turns with it prediction by prediction
"""
import argparse
import sys
import time

import torch


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("model", help="a TorchScript file (.pt)")
    parser.add_argument("runs", nargs="?", type=int, default=3,
                        help="predictions to time after the warm-up (default 3)")
    parser.add_argument("--serve", action="store_true",
                        help="predict once for every line of standard input")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("runs must be at least 1")
    model = torch.jit.load(args.model, map_location="cpu").eval()
    serve = args.serve
    runs = args.runs
    gen = torch.Generator().manual_seed(7)
    image = torch.rand(1, 3, 800, 800, generator=gen)
    mask = torch.zeros(1, 1, 800, 800)
    mask[:, :, 300:500, 250:550] = 1.0

    def once():
        start = time.perf_counter()
        model(image, mask)
        return time.perf_counter() - start

    with torch.inference_mode():
        # The TorchScript executor profiles and optimises on its first calls.
        for _ in range(2):
            once()
        print(f"threads {torch.get_num_threads()}", flush=True)
        if serve:
            print("ready", flush=True)
            for _ in sys.stdin:
                print(f"{once():.6f}", flush=True)
            return
        times = [once() for _ in range(runs)]
    print(f"best {min(times):.6f}")
    print(f"{sum(times) / runs:.6f}")


if __name__ == "__main__":
    main()
