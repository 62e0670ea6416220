#!/usr/bin/python3
"""Writes a TorchScript model with the architecture and the cost of the big LaMa generator.

The weights are seeded random numbers: the output is not a useful fill, but every layer does
the same work as in the trained model, so timing and memory figures carry over.

    /usr/bin/python3 bench/models-src/make_bench_model.py [OUT.pt]   (default bench/models/lama-bench.pt)
"""
import os
import sys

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


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "models", "lama-bench.pt")
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    model = Inpainter()
    randomise(model)
    model.eval()
    params = sum(p.numel() for p in model.parameters())
    scripted = torch.jit.script(model)
    with torch.no_grad():
        image = torch.rand(1, 3, 64, 64)
        mask = (torch.rand(1, 1, 64, 64) > 0.7).float()
        y = scripted(image, mask)
        assert y.shape == image.shape
        assert torch.equal(y * (1 - mask), image * (1 - mask))
    torch.jit.save(scripted, out)
    print(f"{out}: {params / 1e6:.1f} M parameters")


if __name__ == "__main__":
    main()
