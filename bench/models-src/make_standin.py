#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes standin.pt: a model with the LaMa interface that fills the masked area without learned
weights, so the whole road (install, load, erase) can be tried before the real model is at hand.

It spreads the colours around the hole inward: a pull-push pyramid of masked averages gives every
hole pixel the colour of its surroundings, and a few masked 3x3 averages per level smooth the fill.

    /usr/bin/python3 bench/models-src/make_standin.py [OUT.pt]   (default bench/models/standin.pt)
"""
import argparse
import os
from typing import List

import torch
import torch.nn as nn
import torch.nn.functional as F


class StandIn(nn.Module):
    def __init__(self, smoothing: int = 24):
        super().__init__()
        self.smoothing = smoothing

    def forward(self, image: torch.Tensor, mask: torch.Tensor) -> torch.Tensor:
        hole = (mask > 0.5).to(image.dtype)
        known = 1.0 - hole
        # Pull: premultiplied colours and coverage, halved until a few pixels remain.
        colours: List[torch.Tensor] = [image * known]
        weights: List[torch.Tensor] = [known]
        while min(colours[-1].shape[-2], colours[-1].shape[-1]) > 2:
            colours.append(F.avg_pool2d(colours[-1], 2, ceil_mode=True))
            weights.append(F.avg_pool2d(weights[-1], 2, ceil_mode=True))
        # The coarsest level falls back on the mean of all known pixels (grey if there are none).
        total = weights[0].sum()
        if total > 0:
            mean = colours[0].sum(dim=(2, 3), keepdim=True) / total
        else:
            mean = torch.full_like(colours[0][:, :, :1, :1], 0.5)
        estimate = mean.expand_as(colours[-1])
        # Push: each level keeps what it knows and takes the rest from the level above.
        for i in range(len(colours) - 1, -1, -1):
            c = colours[i]
            w = weights[i]
            up = F.interpolate(estimate, size=[c.shape[-2], c.shape[-1]], mode="bilinear",
                               align_corners=False)
            estimate = c + (1.0 - w) * up
            free = (w < 1.0).to(image.dtype)
            for _ in range(self.smoothing):
                blurred = F.avg_pool2d(F.pad(estimate, [1, 1, 1, 1], mode="replicate"), 3, stride=1)
                estimate = free * blurred + (1.0 - free) * estimate
        return hole * estimate.clamp(0.0, 1.0) + known * image


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out", nargs="?", metavar="OUT.pt",
                        default=os.path.join(here, "..", "models", "standin.pt"),
                        help="where to write the model (default bench/models/standin.pt)")
    out = parser.parse_args().out
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    scripted = torch.jit.script(StandIn().eval())
    with torch.no_grad():
        image = torch.rand(1, 3, 800, 800)
        mask = torch.zeros(1, 1, 800, 800)
        mask[:, :, 300:500, 200:600] = 1.0
        y = scripted(image, mask)
        assert y.shape == image.shape
        assert torch.equal(y[:, :, :300], image[:, :, :300])
        assert float(y.min()) >= 0.0 and float(y.max()) <= 1.0
    torch.jit.save(scripted, out)
    print(out)


if __name__ == "__main__":
    main()
