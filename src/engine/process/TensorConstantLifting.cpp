// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/GraphRewrites.h"

#include <functional>
#include <torch/csrc/jit/api/module.h>
#include <torch/csrc/jit/ir/constants.h>
#include <torch/csrc/jit/ir/ir.h>

namespace quillo {

using torch::jit::Node;
using torch::jit::Value;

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

} // namespace quillo
