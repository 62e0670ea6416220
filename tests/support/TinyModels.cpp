#include "TinyModels.h"

#include <torch/script.h>

#include <sstream>

namespace quillo::test {

void saveScriptModule(const std::string& path, const std::string& source) {
    torch::jit::Module module("TinyModel");
    module.define(source);
    module.save(path);
}

void saveFillModel(const std::string& path, float r, float g, float b) {
    std::ostringstream src;
    src << "def forward(self, image, mask):\n"
        << "    colour = torch.tensor([" << r << ", " << g << ", " << b
        << "]).view(1, 3, 1, 1)\n"
        << "    return mask * colour + (1.0 - mask) * image\n";
    saveScriptModule(path, src.str());
}

} // namespace quillo::test
