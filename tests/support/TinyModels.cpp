#include "support/TinyModels.h"

#include <sstream>
#include <torch/script.h>

namespace quillo::test {

void saveScriptModule(const std::string& path, const std::string& source,
                      const std::map<std::string, std::int64_t>& intAttributes) {
    torch::jit::Module module("TinyModel");
    for (const auto& [name, value] : intAttributes) {
        module.register_attribute(name, c10::IntType::get(), value);
    }
    module.define(source);
    module.save(path);
}

namespace {
// forward(self, image, mask) computing `result` from `colour`, a [1, 3, 1, 1] tensor.
void saveColourModel(const std::string& path, float r, float g, float b, const char* result) {
    std::ostringstream src;
    // Always with a decimal point: a list mixing 0 and 0.5 is no tensor literal in TorchScript.
    src << std::showpoint << "def forward(self, image, mask):\n"
        << "    colour = torch.tensor([" << r << ", " << g << ", " << b << "]).view(1, 3, 1, 1)\n"
        << "    return " << result << "\n";
    saveScriptModule(path, src.str());
}
} // namespace

void saveConstantModel(const std::string& path, float r, float g, float b) {
    saveColourModel(path, r, g, b, "torch.zeros_like(image) + colour");
}

void saveFillModel(const std::string& path, float r, float g, float b) {
    saveColourModel(path, r, g, b, "mask * colour + (1.0 - mask) * image");
}

} // namespace quillo::test
