// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/GraphMatch.h"
#include "engine/process/GraphRewrites.h"

#include <algorithm>
#include <torch/csrc/jit/ir/ir.h>

namespace quillo {

using namespace GraphMatch;
using torch::jit::Node;
using torch::jit::Value;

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
        if (node->kind() == c10::aten::stack) {
            Node* list = node->input(0)->node();
            if (list->kind() != c10::prim::ListConstruct || list->inputs().size() != 2 ||
                constantInt(node->input(1)) != -1) {
                continue;
            }
            Node* re = list->input(0)->node();
            Node* im = list->input(1)->node();
            if (re->kind() != c10::aten::real || im->kind() != c10::aten::imag ||
                re->input() != im->input()) {
                continue;
            }
            // Read by permute + contiguous (a copy) and by size queries alone.
            const bool safe =
                usedOnlyBy(node->output(), {c10::aten::permute, c10::aten::size}) &&
                std::all_of(node->output()->uses().begin(), node->output()->uses().end(),
                            [](const auto& use) {
                                return use.user->kind() == c10::aten::size ||
                                       usedOnlyBy(use.user->output(), {c10::aten::contiguous});
                            });
            if (!safe) {
                continue;
            }
            Value* view = graph.insert(c10::aten::view_as_real, {re->input()});
            node->output()->replaceAllUsesWith(view);
            it.destroyCurrent();
            ++rewritten;
        } else if (node->kind() == c10::aten::complex && node->inputs().size() == 2) {
            Node* a = node->input(0)->node();
            Node* b = node->input(1)->node();
            if (a->kind() != c10::aten::select || b->kind() != c10::aten::select ||
                a->input(0) != b->input(0) || constantInt(a->input(2)) != 0 ||
                constantInt(b->input(2)) != 1) {
                continue;
            }
            // t = contiguous(permute(view(x, shape), order)) with shape[order[last]] == 2, and
            // the selects take that last dimension.
            Node* cont = a->input(0)->node();
            if (cont->kind() != c10::aten::contiguous) {
                continue;
            }
            Node* perm = cont->input(0)->node();
            const auto order =
                perm->kind() == c10::aten::permute ? constantInts(perm->input(1)) : std::nullopt;
            if (!order || order->empty() || perm->input(0)->node()->kind() != c10::aten::view) {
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
            if (!isLast(dimA) || !isLast(dimB) || two != 2 ||
                !usedOnlyBy(node->output(), {c10::aten::fft_irfftn, c10::aten::fft_ifftn,
                                             c10::aten::fft_irfft2, c10::aten::fft_ifft2})) {
                continue;
            }
            Value* view = graph.insert(c10::aten::view_as_complex, {cont->output()});
            node->output()->replaceAllUsesWith(view);
            it.destroyCurrent();
            ++rewritten;
        }
    }
    return rewritten;
}

} // namespace quillo
