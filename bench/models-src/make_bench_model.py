#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes TorchScript models with the architecture and the cost of the big LaMa generator.

The weights are seeded random numbers: the output is not a useful fill, but every layer does
the same work as in the trained model, so timing and memory figures carry over. The BatchNorm
layers hold running statistics measured on generated photo-like crops, as a trained network's
do, so activations keep a sensible range and the fill is graded rather than stuck at 0 or 1;
that is what lets equivalence checks of graph rewrites see a difference.

Two files with the same weights:
- lama-bench.pt: the module scripted (torch.jit.script).
- lama-bench-traced.pt: traced (torch.jit.trace, strict off) through a wrapper whose
  forward(image, mask) builds a batch dictionary and runs a training-style module on it, the
  way the published checkpoint was exported. Its graph has aten::_convolution, aten::pad and
  aten::size nodes and no control flow.

    /usr/bin/python3 bench/models-src/make_bench_model.py [OUT_DIR]   (default bench/models)
"""
import argparse
import math
import os
from typing import Dict

import torch
import torch.nn as nn
import torch.nn.functional as F


class ConvBnAct(nn.Module):
    def __init__(self, cin, cout, kernel, stride=1, padding=0, act=True):
        super().__init__()
        self.conv = nn.Conv2d(cin, cout, kernel, stride=stride, padding=padding, bias=False)
        self.bn = nn.BatchNorm2d(cout)
        self.act = nn.ReLU(inplace=True) if act else nn.Identity()

    def forward(self, x):
        return self.act(self.bn(self.conv(x)))


class FourierUnit(nn.Module):
    """A 1x1 convolution applied to the real and imaginary parts of the 2-D spectrum."""

    def __init__(self, channels):
        super().__init__()
        self.conv = nn.Conv2d(channels * 2, channels * 2, 1, bias=False)
        self.bn = nn.BatchNorm2d(channels * 2)

    def forward(self, x):
        b, c, h, w = x.shape
        spec = torch.fft.rfftn(x, dim=(-2, -1), norm="ortho")
        spec = torch.stack((spec.real, spec.imag), dim=-1)  # b, c, h, w/2+1, 2
        spec = spec.permute(0, 1, 4, 2, 3).contiguous().view(b, c * 2, h, spec.shape[3])
        spec = F.relu(self.bn(self.conv(spec)))
        spec = spec.view(b, c, 2, h, spec.shape[3]).permute(0, 1, 3, 4, 2).contiguous()
        spec = torch.complex(spec[..., 0], spec[..., 1])
        return torch.fft.irfftn(spec, s=(h, w), dim=(-2, -1), norm="ortho")


class SpectralTransform(nn.Module):
    def __init__(self, cin, cout):
        super().__init__()
        self.reduce = ConvBnAct(cin, cout // 2, 1)
        self.fourier = FourierUnit(cout // 2)
        self.expand = nn.Conv2d(cout // 2, cout, 1, bias=False)

    def forward(self, x):
        x = self.reduce(x)
        return self.expand(x + self.fourier(x))


class FFC(nn.Module):
    """Fast Fourier convolution: a local and a global branch that exchange information."""

    def __init__(self, channels, global_ratio=0.75):
        super().__init__()
        g = int(channels * global_ratio)
        l = channels - g
        self.local_channels = l
        self.l2l = nn.Conv2d(l, l, 3, padding=1, padding_mode="reflect", bias=False)
        self.l2g = nn.Conv2d(l, g, 3, padding=1, padding_mode="reflect", bias=False)
        self.g2l = nn.Conv2d(g, l, 3, padding=1, padding_mode="reflect", bias=False)
        self.g2g = SpectralTransform(g, g)
        self.bn_l = nn.BatchNorm2d(l)
        self.bn_g = nn.BatchNorm2d(g)

    def forward(self, xl, xg):
        yl = F.relu(self.bn_l(self.l2l(xl) + self.g2l(xg)))
        yg = F.relu(self.bn_g(self.l2g(xl) + self.g2g(xg)))
        return yl, yg


class FFCResBlock(nn.Module):
    def __init__(self, channels):
        super().__init__()
        self.ffc1 = FFC(channels)
        self.ffc2 = FFC(channels)

    def forward(self, xl, xg):
        yl, yg = self.ffc1(xl, xg)
        yl, yg = self.ffc2(yl, yg)
        return xl + yl, xg + yg


class Generator(nn.Module):
    def __init__(self, ngf=64, blocks=18):
        super().__init__()
        self.stem = nn.Sequential(nn.ReflectionPad2d(3), ConvBnAct(4, ngf, 7))
        self.down = nn.Sequential(
            ConvBnAct(ngf, ngf * 2, 3, stride=2, padding=1),
            ConvBnAct(ngf * 2, ngf * 4, 3, stride=2, padding=1),
            ConvBnAct(ngf * 4, ngf * 8, 3, stride=2, padding=1),
        )
        channels = ngf * 8
        self.local_channels = channels - int(channels * 0.75)
        self.blocks = nn.ModuleList([FFCResBlock(channels) for _ in range(blocks)])
        up = []
        for mult in (8, 4, 2):
            up += [
                nn.ConvTranspose2d(ngf * mult, ngf * mult // 2, 3, stride=2, padding=1,
                                   output_padding=1, bias=False),
                nn.BatchNorm2d(ngf * mult // 2),
                nn.ReLU(inplace=True),
            ]
        self.up = nn.Sequential(*up)
        self.head = nn.Sequential(nn.ReflectionPad2d(3), nn.Conv2d(ngf, 3, 7))

    def forward(self, x):
        x = self.down(self.stem(x))
        xl = x[:, : self.local_channels]
        xg = x[:, self.local_channels :]
        for block in self.blocks:
            xl, xg = block(xl, xg)
        x = self.up(torch.cat((xl, xg), dim=1))
        return torch.sigmoid(self.head(x))


class Inpainter(nn.Module):
    def __init__(self):
        super().__init__()
        self.generator = Generator()

    def forward(self, image, mask):
        masked = image * (1 - mask)
        pred = self.generator(torch.cat((masked, mask), dim=1))
        return mask * pred + (1 - mask) * image


class TrainingModule(nn.Module):
    """Shaped like a training module: reads a batch dictionary and adds its results to it."""

    def __init__(self, generator):
        super().__init__()
        self.generator = generator

    def forward(self, batch: Dict[str, torch.Tensor]) -> Dict[str, torch.Tensor]:
        image = batch["image"]
        mask = batch["mask"]
        masked = image * (1 - mask)
        batch["predicted_image"] = self.generator(torch.cat([masked, mask], dim=1))
        batch["inpainted"] = mask * batch["predicted_image"] + (1 - mask) * image
        return batch


class ExportWrapper(nn.Module):
    def __init__(self, model):
        super().__init__()
        self.model = model

    def forward(self, image, mask):
        batch = {"image": image, "mask": mask}
        return self.model(batch)["inpainted"]


def randomise(module, seed=1234):
    gen = torch.Generator().manual_seed(seed)
    with torch.no_grad():
        for m in module.modules():
            if isinstance(m, (nn.Conv2d, nn.ConvTranspose2d)):
                fan_in = m.weight[0].numel()
                m.weight.copy_(torch.randn(m.weight.shape, generator=gen) * (2.0 / fan_in) ** 0.5)
                if m.bias is not None:
                    m.bias.zero_()
            elif isinstance(m, nn.BatchNorm2d):
                m.weight.copy_(1 + 0.1 * torch.randn(m.weight.shape, generator=gen))
                m.bias.copy_(0.1 * torch.randn(m.bias.shape, generator=gen))
                m.running_mean.zero_()
                m.running_var.fill_(1.0)


def smooth_noise(gen, n, size, slope):
    """Random fields with a power spectrum falling as 1/f^slope, as natural images have."""
    fy = torch.fft.fftfreq(size).view(-1, 1)
    fx = torch.fft.rfftfreq(size).view(1, -1)
    f = torch.sqrt(fx * fx + fy * fy).clamp(min=1.0 / size)
    amplitude = f.pow(-slope)
    real = torch.randn(n, size, size // 2 + 1, generator=gen)
    imag = torch.randn(n, size, size // 2 + 1, generator=gen)
    field = torch.fft.irfft2(torch.complex(real, imag) * amplitude, s=(size, size))
    field = field - field.mean(dim=(-2, -1), keepdim=True)
    return field / field.std(dim=(-2, -1), keepdim=True).clamp(min=1e-6)


def photo_crops(gen, n, size):
    """Photo-like RGB crops in 0..1: correlated colour fields with texture, a light gradient and
    a few sharp-edged objects, each with its own colour and shading."""
    yy, xx = torch.meshgrid(torch.linspace(-1, 1, size), torch.linspace(-1, 1, size), indexing="ij")
    crops = []
    for _ in range(n):
        slope = 1.6 + 0.8 * float(torch.rand(1, generator=gen))
        fields = smooth_noise(gen, 3, size, slope)
        # Colour channels of photos are strongly correlated: mix from a luminance field.
        mix = torch.eye(3) * 0.35 + 0.65 * torch.rand(3, 1, generator=gen)
        base = torch.rand(3, 1, 1, generator=gen) * 0.6 + 0.2
        img = base + 0.12 * torch.einsum("ij,jhw->ihw", mix, fields)
        angle = float(torch.rand(1, generator=gen)) * 2 * math.pi
        img = img + 0.15 * (math.cos(angle) * xx + math.sin(angle) * yy)
        for _ in range(int(torch.randint(2, 7, (1,), generator=gen))):
            cx, cy = (torch.rand(2, generator=gen) * 2 - 1).tolist()
            rx, ry = (torch.rand(2, generator=gen) * 0.5 + 0.05).tolist()
            if float(torch.rand(1, generator=gen)) < 0.5:
                inside = ((xx - cx) / rx) ** 2 + ((yy - cy) / ry) ** 2 < 1
            else:
                inside = ((xx - cx).abs() < rx) & ((yy - cy).abs() < ry)
            colour = torch.rand(3, 1, 1, generator=gen)
            shade = 1 + 0.3 * (yy - cy) + 0.05 * smooth_noise(gen, 1, size, 1.2)[0]
            img = torch.where(inside, colour * shade, img)
        img = img + 0.01 * torch.randn(img.shape, generator=gen)  # sensor noise
        crops.append(img.clamp(0, 1))
    return torch.stack(crops)


def stroke_masks(gen, n, size):
    """Masks like painted strokes: thick wandering lines of discs."""
    yy, xx = torch.meshgrid(torch.arange(size), torch.arange(size), indexing="ij")
    masks = torch.zeros(n, 1, size, size)
    for i in range(n):
        for _ in range(int(torch.randint(1, 4, (1,), generator=gen))):
            x, y = (torch.rand(2, generator=gen) * size).tolist()
            radius = size * (0.03 + 0.07 * float(torch.rand(1, generator=gen)))
            angle = float(torch.rand(1, generator=gen)) * 2 * math.pi
            for _ in range(12):
                masks[i, 0][(xx - x) ** 2 + (yy - y) ** 2 < radius**2] = 1
                angle += float(torch.randn(1, generator=gen)) * 0.6
                x += math.cos(angle) * radius
                y += math.sin(angle) * radius
    return masks


def calibrate(model, seed=99, batches=12, batch=4, size=256):
    """Running statistics of every BatchNorm measured on generated crops and strokes, as a
    trained network's are; then the head is scaled so its fill is graded, not saturated."""
    gen = torch.Generator().manual_seed(seed)
    for m in model.modules():
        if isinstance(m, nn.BatchNorm2d):
            m.reset_running_stats()
            m.momentum = None  # a plain average over all calibration batches
    model.train()
    with torch.no_grad():
        for _ in range(batches):
            model(photo_crops(gen, batch, size), stroke_masks(gen, batch, size))
    model.eval()
    head = model.generator.head[1]
    logits = []
    hook = head.register_forward_hook(lambda _m, _i, out: logits.append(out))
    with torch.no_grad():
        model(photo_crops(gen, batch, size), stroke_masks(gen, batch, size))
    hook.remove()
    out = logits[0]
    mean = out.mean(dim=(0, 2, 3))
    std = out.std(dim=(0, 2, 3)).clamp(min=1e-6)
    with torch.no_grad():
        head.weight.mul_((1.5 / std).view(-1, 1, 1, 1))
        head.bias.copy_(-mean * 1.5 / std + torch.tensor([0.1, 0.0, -0.1]))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out_dir", nargs="?", metavar="OUT_DIR",
                        default=os.path.join(here, "..", "models"),
                        help="where to write the two models (default bench/models)")
    out_dir = parser.parse_args().out_dir
    os.makedirs(out_dir, exist_ok=True)
    torch.set_num_threads(min(8, torch.get_num_threads()))
    model = Inpainter()
    randomise(model)
    calibrate(model)
    model.eval()
    params = sum(p.numel() for p in model.parameters())
    image = photo_crops(torch.Generator().manual_seed(5), 1, 128)
    mask = stroke_masks(torch.Generator().manual_seed(6), 1, 128)

    scripted = torch.jit.script(model)
    wrapper = ExportWrapper(TrainingModule(model.generator)).eval()
    with torch.no_grad():
        traced = torch.jit.trace(wrapper, (image, mask), strict=False, check_trace=False)
        y = scripted(image, mask)
        assert y.shape == image.shape
        assert torch.equal(y * (1 - mask), image * (1 - mask))
        fill = y[mask.expand_as(y) > 0.5]
        assert 0.02 < fill.std() and ((fill < 1e-4) | (fill > 1 - 1e-4)).float().mean() < 0.01, \
            "the fill saturates"
        # The traced graph must hold for other sizes too (its shapes come from aten::size).
        image2, mask2 = image[..., :96, :112], mask[..., :96, :112]
        assert (traced(image2, mask2) - scripted(image2, mask2)).abs().max() < 1e-5
    for name, module in (("lama-bench.pt", scripted), ("lama-bench-traced.pt", traced)):
        path = os.path.join(out_dir, name)
        torch.jit.save(module, path)
        print(f"{path}: {params / 1e6:.1f} M parameters")
    print(f"fill: mean {fill.mean():.3f}, std {fill.std():.3f}, "
          f"range {fill.min():.3f}..{fill.max():.3f}")


if __name__ == "__main__":
    main()
