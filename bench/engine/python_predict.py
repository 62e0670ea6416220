#!/usr/bin/python3
"""Times one 800 x 800 prediction of a TorchScript model in Python torch at its default threads.

    python_predict.py MODEL RUNS    prints the mean seconds of RUNS predictions after warm-up
"""
import sys
import time

import torch


def main():
    model = torch.jit.load(sys.argv[1], map_location="cpu").eval()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    gen = torch.Generator().manual_seed(7)
    image = torch.rand(1, 3, 800, 800, generator=gen)
    mask = torch.zeros(1, 1, 800, 800)
    mask[:, :, 300:500, 250:550] = 1.0
    with torch.inference_mode():
        # The TorchScript executor profiles and optimises on its first calls.
        for _ in range(2):
            model(image, mask)
        times = []
        for _ in range(runs):
            start = time.perf_counter()
            model(image, mask)
            times.append(time.perf_counter() - start)
    print(f"threads {torch.get_num_threads()}")
    print(f"best {min(times):.6f}")
    print(f"{sum(times) / runs:.6f}")


if __name__ == "__main__":
    main()
