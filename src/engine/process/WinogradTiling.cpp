// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/WinogradConvolution.h"
#include "engine/process/WinogradKernel.h"

#include <map>
#include <torch/csrc/jit/api/module.h>
#include <torch/csrc/jit/ir/ir.h>

namespace quillo {

int WinogradConvolution::tileWeightsIn(torch::jit::Module& module) {
    // Also where oneDNN has a Winograd kernel (AVX-512): ours is faster there too (0.145 s
    // against 0.170 s of an 800 x 800 prediction at 15 threads), holds the tiles in place of
    // the weights instead of beside them, and has nothing to make on the first erase.
    if (!enabled() || !WinogradKernel::available()) {
        return 0;
    }
    const auto winograd = c10::Symbol::fromQualString(opName());
    const auto winogradReflect = c10::Symbol::fromQualString(reflectOpName());
    const auto winogradAdd = c10::Symbol::fromQualString(addOpName());
    const auto winogradReflectAdd = c10::Symbol::fromQualString(reflectAddOpName());
    const auto winogradResidual = c10::Symbol::fromQualString(residualOpName());
    const auto winogradReflectResidual = c10::Symbol::fromQualString(reflectResidualOpName());
    // For each of the module's own attributes read in a graph: whether every read of it is the
    // weight of a Winograd convolution, and the reads.
    std::map<std::string, std::pair<bool, std::vector<torch::jit::Value*>>> reads;
    const auto visit = [&](torch::jit::Graph& graph) {
        torch::jit::Value* self = graph.inputs().empty() ? nullptr : graph.inputs().at(0);
        std::vector<torch::jit::Block*> blocks{graph.block()};
        while (!blocks.empty()) {
            torch::jit::Block* block = blocks.back();
            blocks.pop_back();
            for (torch::jit::Node* node : block->nodes()) {
                for (torch::jit::Block* inner : node->blocks()) {
                    blocks.push_back(inner);
                }
                if (node->kind() != c10::prim::GetAttr || node->input(0) != self) {
                    continue;
                }
                auto& [onlyWeights, values] = reads[node->s(c10::attr::name)];
                if (values.empty()) {
                    onlyWeights = true;
                }
                values.push_back(node->output());
                for (const torch::jit::Use& use : node->output()->uses()) {
                    const auto kind = use.user->kind();
                    onlyWeights = onlyWeights && use.offset == 1 &&
                                  (kind == winograd || kind == winogradReflect ||
                                   kind == winogradAdd || kind == winogradReflectAdd ||
                                   kind == winogradResidual || kind == winogradReflectResidual);
                }
            }
        }
    };
    for (const torch::jit::Method& method : module.get_methods()) {
        visit(*method.graph());
    }
    int tiled = 0;
    for (auto& [name, entry] : reads) {
        auto& [onlyWeights, values] = entry;
        if (!onlyWeights || !module.hasattr(name)) {
            continue;
        }
        const c10::IValue value = module.attr(name);
        if (!value.isTensor() || !WinogradKernel::fits(value.toTensor()) ||
            value.toTensor().requires_grad()) {
            continue;
        }
        module.setattr(name, WinogradKernel::tile(value.toTensor()));
        for (torch::jit::Value* read : values) {
            read->setType(c10::TensorType::get());
        }
        ++tiled;
    }
    return tiled;
}

} // namespace quillo
