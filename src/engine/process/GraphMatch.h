// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ATen/core/interned_strings.h>
#include <ATen/core/ivalue.h>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <torch/csrc/jit/ir/ir.h>
#include <vector>

// What the graph passes share to recognise the nodes they replace: constants read from the
// graph and the 2-D convolution whichever node spells it. Nodes are named by libtorch's interned
// symbols (c10::aten::conv2d, c10::prim::Constant); our own operators by their qualified names.
namespace quillo::GraphMatch {

std::optional<c10::IValue> constant(torch::jit::Value* v);
std::optional<at::Tensor> constantTensor(torch::jit::Value* v);
std::optional<std::vector<std::int64_t>> constantInts(torch::jit::Value* v);
std::optional<std::int64_t> constantInt(torch::jit::Value* v);
bool isNone(torch::jit::Value* v);
// Whether v holds a tensor (aten::add, say, also adds a number).
bool isTensor(const torch::jit::Value* v);

// A convolution's stride, padding or dilation of x both ways.
bool bothWays(const std::vector<std::int64_t>& v, std::int64_t x);

// Puts by in the place of node's one output: by takes its type and its uses. The caller then
// destroys node.
void replaceOutput(torch::jit::Node* node, torch::jit::Value* by);

// Every use of v is by a node of one of these kinds.
bool usedOnlyBy(torch::jit::Value* v, std::initializer_list<c10::Symbol> kinds);

// One 2-D convolution, whichever node spells it (aten::conv2d, aten::conv_transpose2d or a
// traced aten::_convolution), with its constants read.
struct Conv {
    torch::jit::Node* node = nullptr;
    at::Tensor weight;
    std::optional<at::Tensor> bias;
    std::vector<std::int64_t> stride, padding, dilation, outputPadding;
    std::int64_t groups = 1;
    bool transposed = false;
};

// The convolution that node is, when its weight, bias and parameters are constants.
std::optional<Conv> readConv(torch::jit::Node* node);

std::int64_t outputChannels(const Conv& c);

// v as a reflect pad of another value, as aten::pad or (older traces) aten::reflection_pad2d:
// the unpadded value and the pads (left, right, top, bottom).
struct ReflectPad {
    torch::jit::Value* input = nullptr;
    std::vector<std::int64_t> pads;
};
std::optional<ReflectPad> readReflectPad(torch::jit::Value* v);

} // namespace quillo::GraphMatch
