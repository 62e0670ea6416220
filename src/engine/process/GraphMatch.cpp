// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/GraphMatch.h"

#include <algorithm>
#include <torch/csrc/jit/ir/constants.h>

namespace quillo::GraphMatch {

using torch::jit::Node;
using torch::jit::Value;

// Reads facts out of a TorchScript graph so that rewrite passes can decide whether a node fits.
// Each reader goes through constant(), so a parameter computed at run time gives nullopt and the
// node is left as it is. readConv brings three convolution kinds into one Conv, and readReflectPad
// does the same for two kinds of pad. Only replaceOutput changes the graph.
std::optional<c10::IValue> constant(Value* v) {
    return torch::jit::toIValue(v);
}

std::optional<at::Tensor> constantTensor(Value* v) {
    const auto value = constant(v);
    return value && value->isTensor() ? std::optional<at::Tensor>(value->toTensor()) : std::nullopt;
}

std::optional<std::vector<std::int64_t>> constantInts(Value* v) {
    const auto value = constant(v);
    if (!value || !value->isIntList()) {
        return std::nullopt;
    }
    return value->toIntVector();
}

std::optional<std::int64_t> constantInt(Value* v) {
    const auto value = constant(v);
    return value && value->isInt() ? std::optional<std::int64_t>(value->toInt()) : std::nullopt;
}

// Goes by the static type, so an optional value that merely happens to be None at run time does
// not count.
bool isNone(Value* v) {
    return v->type()->kind() == c10::TypeKind::NoneType;
}

bool isTensor(const Value* v) {
    return v->type()->isSubtypeOf(*c10::TensorType::get());
}

bool bothWays(const std::vector<std::int64_t>& v, std::int64_t x) {
    return v.size() == 2 && v[0] == x && v[1] == x;
}

// The new value takes over the old output's type before its users move to it. The node itself
// stays in the graph without uses; the caller destroys it, as rewriteGemmConvolutions does.
void replaceOutput(Node* node, Value* by) {
    by->setType(node->output()->type());
    node->output()->replaceAllUsesWith(by);
}

// True for a value without uses. A value the graph returns is used by its return node, so it fails
// unless that kind is listed.
bool usedOnlyBy(Value* v, std::initializer_list<c10::Symbol> kinds) {
    return std::all_of(v->uses().begin(), v->uses().end(), [&](const torch::jit::Use& use) {
        return std::find(kinds.begin(), kinds.end(), use.user->kind()) != kinds.end();
    });
}

std::optional<Conv> readConv(Node* node) {
    Conv c;
    c.node = node;
    // Inputs after (input, weight, bias): where each parameter sits for this node kind.
    std::size_t strideAt, paddingAt, dilationAt, groupsAt;
    std::optional<std::size_t> outputPaddingAt, transposedAt;
    if (node->kind() == c10::aten::conv2d && node->inputs().size() == 7) {
        strideAt = 3, paddingAt = 4, dilationAt = 5, groupsAt = 6;
    } else if (node->kind() == c10::aten::conv_transpose2d && node->inputs().size() == 8) {
        // The transposed schema puts groups before dilation, the reverse of conv2d.
        strideAt = 3, paddingAt = 4, outputPaddingAt = 5, groupsAt = 6, dilationAt = 7;
        c.transposed = true;
    } else if (node->kind() == c10::aten::_convolution && node->inputs().size() >= 12) {
        // Here transposed is itself an input, so it is read further down instead of following from
        // the node kind.
        strideAt = 3, paddingAt = 4, dilationAt = 5, transposedAt = 6, outputPaddingAt = 7,
        groupsAt = 8;
    } else {
        return std::nullopt;
    }
    const auto weight = constantTensor(node->input(1));
    const auto stride = constantInts(node->input(strideAt));
    const auto padding = constantInts(node->input(paddingAt));
    const auto dilation = constantInts(node->input(dilationAt));
    const auto groups = constant(node->input(groupsAt));
    // Four dimensions keep out the 1-d and 3-d cases that _convolution also covers.
    if (!weight || weight->dim() != 4 || weight->scalar_type() != at::kFloat || !stride ||
        !padding || !dilation || !groups || !groups->isInt()) {
        return std::nullopt;
    }
    c.weight = *weight;
    c.stride = *stride;
    c.padding = *padding;
    c.dilation = *dilation;
    c.groups = groups->toInt();
    if (!isNone(node->input(2))) {
        c.bias = constantTensor(node->input(2));
        // A bias that is present but not constant refuses the match, so an empty bias in the
        // result means there is none.
        if (!c.bias) {
            return std::nullopt;
        }
    }
    if (transposedAt) {
        const auto transposed = constant(node->input(*transposedAt));
        if (!transposed || !transposed->isBool()) {
            return std::nullopt;
        }
        c.transposed = transposed->toBool();
    }
    if (outputPaddingAt) {
        const auto outputPadding = constantInts(node->input(*outputPaddingAt));
        if (!outputPadding) {
            return std::nullopt;
        }
        c.outputPadding = *outputPadding;
    }
    return c;
}

// Transposed weights are laid out (in, out / groups, kh, kw): 64 x 16 with 2 groups gives 32
// channels.
std::int64_t outputChannels(const Conv& c) {
    return c.transposed ? c.weight.size(1) * c.groups : c.weight.size(0);
}

// The pads keep PyTorch's order: left, right, top, bottom.
std::optional<ReflectPad> readReflectPad(Value* v) {
    Node* node = v->node();
    if (node->inputs().size() < 2) {
        return std::nullopt;
    }
    const auto pads = constantInts(node->input(1));
    if (!pads || pads->size() != 4) {
        return std::nullopt;
    }
    if (node->kind() == c10::aten::reflection_pad2d && node->inputs().size() == 2) {
        return ReflectPad{node->input(0), *pads};
    }
    if (node->kind() == c10::aten::pad && node->inputs().size() >= 3) {
        const auto mode = constant(node->input(2));
        if (mode && mode->isString() && mode->toStringRef() == "reflect") {
            return ReflectPad{node->input(0), *pads};
        }
    }
    return std::nullopt;
}

} // namespace quillo::GraphMatch
