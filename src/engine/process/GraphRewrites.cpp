#include "engine/process/GraphRewrites.h"

#include "engine/process/PhaseUpsampling.h"
#include "engine/process/WinogradConvolution.h"

#include <optional>
#include <torch/csrc/jit/api/module.h>
#include <torch/csrc/jit/ir/constants.h>
#include <torch/csrc/jit/ir/ir.h>
#include <torch/csrc/jit/passes/dead_code_elimination.h>
#include <torch/torch.h>

namespace quillo {

namespace {

using torch::jit::Node;
using torch::jit::Value;

namespace sym {
const auto conv2d = c10::Symbol::fromQualString("aten::conv2d");
const auto convTranspose2d = c10::Symbol::fromQualString("aten::conv_transpose2d");
const auto convolution = c10::Symbol::fromQualString("aten::_convolution");
const auto batchNorm = c10::Symbol::fromQualString("aten::batch_norm");
const auto add = c10::Symbol::fromQualString("aten::add");
const auto stack = c10::Symbol::fromQualString("aten::stack");
const auto real = c10::Symbol::fromQualString("aten::real");
const auto imag = c10::Symbol::fromQualString("aten::imag");
const auto permute = c10::Symbol::fromQualString("aten::permute");
const auto contiguous = c10::Symbol::fromQualString("aten::contiguous");
const auto size = c10::Symbol::fromQualString("aten::size");
const auto view = c10::Symbol::fromQualString("aten::view");
const auto select = c10::Symbol::fromQualString("aten::select");
const auto complex = c10::Symbol::fromQualString("aten::complex");
const auto viewAsReal = c10::Symbol::fromQualString("aten::view_as_real");
const auto viewAsComplex = c10::Symbol::fromQualString("aten::view_as_complex");
} // namespace sym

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

bool isNone(Value* v) {
    return v->type()->kind() == c10::TypeKind::NoneType;
}

// One 2-D convolution, whichever node spells it, with its constants read.
struct Conv {
    Node* node = nullptr;
    at::Tensor weight;
    std::optional<at::Tensor> bias;
    std::vector<std::int64_t> stride, padding, dilation, outputPadding;
    std::int64_t groups = 1;
    bool transposed = false;
};

std::optional<Conv> readConv(Node* node) {
    Conv c;
    c.node = node;
    // Inputs after (input, weight, bias): where each parameter sits for this node kind.
    std::size_t strideAt, paddingAt, dilationAt, groupsAt;
    std::optional<std::size_t> outputPaddingAt, transposedAt;
    if (node->kind() == sym::conv2d && node->inputs().size() == 7) {
        strideAt = 3, paddingAt = 4, dilationAt = 5, groupsAt = 6;
    } else if (node->kind() == sym::convTranspose2d && node->inputs().size() == 8) {
        strideAt = 3, paddingAt = 4, outputPaddingAt = 5, groupsAt = 6, dilationAt = 7;
        c.transposed = true;
    } else if (node->kind() == sym::convolution && node->inputs().size() >= 12) {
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

std::int64_t outputChannels(const Conv& c) {
    return c.transposed ? c.weight.size(1) * c.groups : c.weight.size(0);
}

// Uses that read more than the shape: a scripted BatchNorm checks its input's rank with
// aten::dim, which a change of values leaves alone.
std::size_t valueUses(Value* v) {
    static const auto dim = c10::Symbol::fromQualString("aten::dim");
    static const auto size = c10::Symbol::fromQualString("aten::size");
    return std::size_t(std::count_if(v->uses().begin(), v->uses().end(), [](const auto& use) {
        return use.user->kind() != dim && use.user->kind() != size;
    }));
}

// Every convolution a value is the plain sum of (a convolution, or aten::add of such sums with
// alpha 1), each used only there; empty when the value is anything else.
std::vector<Conv> convolutionSum(Value* v) {
    if (valueUses(v) != 1) {
        return {};
    }
    Node* node = v->node();
    if (auto conv = readConv(node)) {
        return {*conv};
    }
    if (node->kind() != sym::add || node->inputs().size() != 3) {
        return {};
    }
    const auto alpha = constant(node->input(2));
    if (!alpha || !((alpha->isInt() && alpha->toInt() == 1) ||
                    (alpha->isDouble() && alpha->toDouble() == 1.0))) {
        return {};
    }
    std::vector<Conv> left = convolutionSum(node->input(0));
    std::vector<Conv> right = convolutionSum(node->input(1));
    if (left.empty() || right.empty()) {
        return {};
    }
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// batch_norm(sum of convolutions) in inference: the per-channel scale goes into every weight,
// the shift into one bias. A transposed convolution holds its output channels in dimension 1.
int foldBatchNorms(torch::jit::Graph& graph) {
    int folded = 0;
    for (auto it = graph.nodes().begin(); it != graph.nodes().end(); ++it) {
        Node* bn = *it;
        if (bn->kind() != sym::batchNorm || bn->inputs().size() != 9) {
            continue;
        }
        const auto training = constant(bn->input(5));
        const auto mean = constantTensor(bn->input(3));
        const auto var = constantTensor(bn->input(4));
        const auto eps = constant(bn->input(7));
        if (!training || !training->isBool() || training->toBool() || !mean || !var || !eps ||
            !eps->isDouble()) {
            continue;
        }
        const std::int64_t channels = mean->numel();
        at::Tensor gamma = at::ones({channels});
        at::Tensor beta = at::zeros({channels});
        if (!isNone(bn->input(1))) {
            const auto w = constantTensor(bn->input(1));
            if (!w) {
                continue;
            }
            gamma = *w;
        }
        if (!isNone(bn->input(2))) {
            const auto b = constantTensor(bn->input(2));
            if (!b) {
                continue;
            }
            beta = *b;
        }
        std::vector<Conv> convs = convolutionSum(bn->input(0));
        const bool fits = !convs.empty() && std::all_of(convs.begin(), convs.end(), [&](auto& c) {
            return outputChannels(c) == channels && (!c.transposed || c.groups == 1);
        });
        if (!fits) {
            continue;
        }
        // In double, so that the folded weights round once.
        const at::Tensor scale =
            gamma.to(at::kDouble) / (var->to(at::kDouble) + eps->toDouble()).sqrt();
        const at::Tensor shift = beta.to(at::kDouble) - mean->to(at::kDouble) * scale;
        for (std::size_t i = 0; i < convs.size(); ++i) {
            const Conv& c = convs[i];
            const at::Tensor s =
                c.transposed ? scale.view({1, -1, 1, 1}) : scale.view({-1, 1, 1, 1});
            const at::Tensor weight = (c.weight.to(at::kDouble) * s).to(at::kFloat).contiguous();
            torch::jit::WithInsertPoint guard(c.node);
            c.node->replaceInput(1, graph.insertConstant(weight));
            // The other terms of a sum keep no bias: every constant tensor costs at load time.
            if (c.bias || i == 0) {
                at::Tensor bias = c.bias ? c.bias->to(at::kDouble) * scale : at::zeros_like(scale);
                if (i == 0) {
                    bias = bias + shift;
                }
                c.node->replaceInput(2, graph.insertConstant(bias.to(at::kFloat)));
            }
        }
        bn->output()->replaceAllUsesWith(bn->input(0));
        it.destroyCurrent();
        ++folded;
    }
    return folded;
}

// A transposed 3 x 3 convolution with stride 2, padding 1 and output padding 1 computes each
// output pixel of phase (a, b) in {0, 1}^2 from the input at offsets (r, c) in {0, 1}^2 past
// (i, j), zero beyond the bottom and right edges: output(2i + a, 2j + b) = sum of
// input(i + r, j + c) times the tap (kernelTap(a, r), kernelTap(b, c)). Phase 0 takes one
// offset, phase 1 two, so the four phases are 1 x 1, 1 x 2, 2 x 1 and 2 x 2 convolutions (the
// transposed one's nine taps and no multiplications by zero), interleaved into the output by
// PhaseUpsampling. They run on the fast convolution path; the transposed one goes through
// im2col and BLAS.
int kernelTap(int phase, int offset) {
    if (phase == 0) {
        return 1;
    }
    return offset == 0 ? 2 : 0;
}

// A convolution's stride, padding or dilation of x both ways.
bool is(const std::vector<std::int64_t>& v, std::int64_t x) {
    return v.size() == 2 && v[0] == x && v[1] == x;
}

bool isUpsampling(const Conv& c) {
    return c.transposed && c.groups == 1 && c.weight.size(2) == 3 && c.weight.size(3) == 3 &&
           is(c.stride, 2) && is(c.padding, 1) && is(c.outputPadding, 1) && is(c.dilation, 1);
}

int rewriteTransposedConvolutions(torch::jit::Graph& graph) {
    const auto upsample = c10::Symbol::fromQualString(PhaseUpsampling::opName());
    int rewritten = 0;
    for (auto it = graph.nodes().begin(); it != graph.nodes().end(); ++it) {
        const auto conv = readConv(*it);
        if (!conv || !isUpsampling(*conv)) {
            continue;
        }
        Node* node = conv->node;
        torch::jit::WithInsertPoint guard(node);
        Value* bias =
            conv->bias ? graph.insertConstant(*conv->bias) : graph.insertConstant(c10::IValue());
        std::vector<Value*> phases;
        for (int a = 0; a < 2; ++a) {
            for (int b = 0; b < 2; ++b) {
                // [in, out] taps of the transposed weight, as [out, in, rows, cols].
                at::Tensor weight =
                    at::empty({conv->weight.size(1), conv->weight.size(0), a + 1, b + 1});
                for (int r = 0; r <= a; ++r) {
                    for (int c = 0; c <= b; ++c) {
                        using namespace at::indexing;
                        weight.index_put_(
                            {Slice(), Slice(), r, c},
                            conv->weight.index({Slice(), Slice(), kernelTap(a, r), kernelTap(b, c)})
                                .t());
                    }
                }
                phases.push_back(graph.insertConstant(weight.contiguous()));
            }
        }
        Value* list =
            graph.createList(c10::TensorType::get(), phases)->insertBefore(node)->output();
        Value* shuffled = graph.insert(upsample, {node->input(0), list, bias});
        shuffled->setType(node->output()->type());
        node->output()->replaceAllUsesWith(shuffled);
        it.destroyCurrent();
        ++rewritten;
    }
    return rewritten;
}

// x when v is x reflect-padded by one pixel on each side, as aten::pad or (older traces)
// aten::reflection_pad2d.
Value* reflectPaddedByOne(Value* v) {
    static const auto pad = c10::Symbol::fromQualString("aten::pad");
    static const auto reflectionPad = c10::Symbol::fromQualString("aten::reflection_pad2d");
    Node* node = v->node();
    const bool byOne = node->inputs().size() >= 2 &&
                       constantInts(node->input(1)) == std::vector<std::int64_t>{1, 1, 1, 1};
    if (node->kind() == reflectionPad && node->inputs().size() == 2 && byOne) {
        return node->input(0);
    }
    if (node->kind() == pad && node->inputs().size() >= 3 && byOne) {
        const auto mode = constant(node->input(2));
        if (mode && mode->isString() && mode->toStringRef() == "reflect") {
            return node->input(0);
        }
    }
    return nullptr;
}

// The Fourier blocks' 3 x 3 convolutions (channels in multiples of 16, which oneDNN's
// Winograd kernels need) go to the Winograd operator: most of a prediction's arithmetic.
int rewriteWinogradConvolutions(torch::jit::Graph& graph) {
    const auto winograd = c10::Symbol::fromQualString(WinogradConvolution::opName());
    const auto winogradReflect = c10::Symbol::fromQualString(WinogradConvolution::reflectOpName());
    int rewritten = 0;
    for (auto it = graph.nodes().begin(); it != graph.nodes().end(); ++it) {
        const auto conv = readConv(*it);
        if (!conv || conv->transposed || conv->groups != 1 || conv->weight.size(2) != 3 ||
            conv->weight.size(3) != 3 || !is(conv->stride, 1) || !is(conv->dilation, 1) ||
            conv->padding.size() != 2 || conv->weight.size(0) % 16 != 0 ||
            conv->weight.size(1) % 16 != 0) {
            continue;
        }
        Node* node = conv->node;
        torch::jit::WithInsertPoint guard(node);
        Value* out = nullptr;
        if (Value* unpadded = reflectPaddedByOne(node->input(0));
            unpadded && is(conv->padding, 0)) {
            out = graph.insert(winogradReflect, {unpadded, node->input(1), node->input(2)});
        } else {
            out = graph.insert(winograd, {node->input(0), node->input(1), node->input(2),
                                          c10::IValue(conv->padding)});
        }
        out->setType(node->output()->type());
        node->output()->replaceAllUsesWith(out);
        it.destroyCurrent();
        ++rewritten;
    }
    return rewritten;
}

bool usedOnlyBy(Value* v, std::initializer_list<c10::Symbol> kinds) {
    return std::all_of(v->uses().begin(), v->uses().end(), [&](const torch::jit::Use& use) {
        return std::find(kinds.begin(), kinds.end(), use.user->kind()) != kinds.end();
    });
}

std::optional<std::int64_t> constantInt(Value* v) {
    const auto value = constant(v);
    return value && value->isInt() ? std::optional<std::int64_t>(value->toInt()) : std::nullopt;
}

// The Fourier units go between a complex spectrum and real channels through copies:
// stack([real(z), imag(z)], -1), permuted and made contiguous, on the way in, and
// complex(t[..., 0], t[..., 1]) of a contiguous t with a last dimension of 2 on the way out.
// The first stack is view_as_real(z) and the complex view_as_complex(t): views, one copy less
// each way. Only where nothing writes to the views.
int viewSpectra(torch::jit::Graph& graph) {
    int rewritten = 0;
    for (auto it = graph.nodes().begin(); it != graph.nodes().end(); ++it) {
        Node* node = *it;
        torch::jit::WithInsertPoint guard(node);
        if (node->kind() == sym::stack) {
            Node* list = node->input(0)->node();
            if (list->kind() != c10::prim::ListConstruct || list->inputs().size() != 2 ||
                constantInt(node->input(1)) != -1) {
                continue;
            }
            Node* re = list->input(0)->node();
            Node* im = list->input(1)->node();
            if (re->kind() != sym::real || im->kind() != sym::imag || re->input() != im->input()) {
                continue;
            }
            // Read by permute + contiguous (a copy) and by size queries alone.
            const bool safe =
                usedOnlyBy(node->output(), {sym::permute, sym::size}) &&
                std::all_of(node->output()->uses().begin(), node->output()->uses().end(),
                            [](const auto& use) {
                                return use.user->kind() == sym::size ||
                                       usedOnlyBy(use.user->output(), {sym::contiguous});
                            });
            if (!safe) {
                continue;
            }
            Value* view = graph.insert(sym::viewAsReal, {re->input()});
            node->output()->replaceAllUsesWith(view);
            it.destroyCurrent();
            ++rewritten;
        } else if (node->kind() == sym::complex && node->inputs().size() == 2) {
            Node* a = node->input(0)->node();
            Node* b = node->input(1)->node();
            if (a->kind() != sym::select || b->kind() != sym::select ||
                a->input(0) != b->input(0) || constantInt(a->input(2)) != 0 ||
                constantInt(b->input(2)) != 1) {
                continue;
            }
            // t = contiguous(permute(view(x, shape), order)) with shape[order[last]] == 2, and
            // the selects take that last dimension.
            Node* cont = a->input(0)->node();
            if (cont->kind() != sym::contiguous) {
                continue;
            }
            Node* perm = cont->input(0)->node();
            const auto order =
                perm->kind() == sym::permute ? constantInts(perm->input(1)) : std::nullopt;
            if (!order || order->empty() || perm->input(0)->node()->kind() != sym::view) {
                continue;
            }
            const std::int64_t rank = std::int64_t(order->size());
            const auto dimA = constantInt(a->input(1));
            const auto dimB = constantInt(b->input(1));
            const auto isLast = [&](std::optional<std::int64_t> d) {
                return d && (*d == -1 || *d == rank - 1);
            };
            Node* shape = perm->input(0)->node()->input(1)->node();
            const std::int64_t from = order->back();
            std::optional<std::int64_t> two;
            if (shape->kind() == c10::prim::ListConstruct &&
                std::int64_t(shape->inputs().size()) == rank && from >= 0 && from < rank) {
                two = constantInt(shape->input(std::size_t(from)));
            } else if (const auto sizes = constantInts(perm->input(0)->node()->input(1));
                       sizes && std::int64_t(sizes->size()) == rank && from >= 0 && from < rank) {
                two = (*sizes)[std::size_t(from)];
            }
            const auto ffts = {c10::Symbol::fromQualString("aten::fft_irfftn"),
                               c10::Symbol::fromQualString("aten::fft_ifftn"),
                               c10::Symbol::fromQualString("aten::fft_irfft2"),
                               c10::Symbol::fromQualString("aten::fft_ifft2")};
            if (!isLast(dimA) || !isLast(dimB) || two != 2 || !usedOnlyBy(node->output(), ffts)) {
                continue;
            }
            Value* view = graph.insert(sym::viewAsComplex, {cont->output()});
            node->output()->replaceAllUsesWith(view);
            it.destroyCurrent();
            ++rewritten;
        }
    }
    return rewritten;
}

// Loading a module and its first runs look for common subexpressions, and every constant tensor
// is compared with every other one of its shape (a full aten::equal each, a parallel region
// over all threads): hundreds of thousands of comparisons for a LaMa-sized model, seconds to
// a minute on a busy machine. The same tensors held as attributes of the module are read with
// prim::GetAttr and never compared.
int liftTensorConstants(torch::jit::Module& module, torch::jit::Graph& graph) {
    std::vector<Node*> constants;
    const std::function<void(torch::jit::Block*)> collect = [&](torch::jit::Block* block) {
        for (Node* node : block->nodes()) {
            if (node->kind() == c10::prim::Constant &&
                node->output()->type()->cast<c10::TensorType>()) {
                constants.push_back(node);
            }
            for (torch::jit::Block* inner : node->blocks()) {
                collect(inner);
            }
        }
    };
    collect(graph.block());
    Value* self = graph.inputs().at(0);
    int lifted = 0;
    for (Node* node : constants) {
        std::string name;
        do {
            name = "weight_" + std::to_string(lifted++);
        } while (module.hasattr(name));
        module.register_attribute(name, c10::TensorType::get(),
                                  torch::jit::toIValue(node->output())->toTensor());
        torch::jit::WithInsertPoint guard(graph.block()->nodes().front());
        Value* read = graph.insertGetAttr(self, name);
        read->setType(node->output()->type());
        node->output()->replaceAllUsesWith(read);
        node->destroy();
    }
    return int(constants.size());
}

} // namespace

GraphRewriteCounts applyGraphRewrites(torch::jit::Module& frozen) {
    torch::NoGradGuard noGrad;
    GraphRewriteCounts counts;
    const std::shared_ptr<torch::jit::Graph> graph = frozen.get_method("forward").graph();
    // Folding first: an upsampling's BatchNorm goes into its weights before they are rearranged.
    counts.foldedBatchNorms = foldBatchNorms(*graph);
    counts.transposedConvolutions = rewriteTransposedConvolutions(*graph);
    counts.spectrumViews = viewSpectra(*graph);
    counts.winogradConvolutions = rewriteWinogradConvolutions(*graph);
    torch::jit::EliminateDeadCode(graph);
    counts.liftedTensors = liftTensorConstants(frozen, *graph);
    return counts;
}

} // namespace quillo
