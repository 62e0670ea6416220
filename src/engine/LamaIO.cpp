// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/LamaIO.h"

#include "engine/LamaError.h"
#include "engine/TorchModel.h"

#include <QtGlobal>
#include <algorithm>
#include <cctype>

namespace quillo {

namespace {
// Matches anywhere in the name and in any case, so "Mask_in" counts. The lambda takes unsigned
// char because std::tolower is undefined for negative char values.
bool namesMask(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return lower.find("mask") != std::string::npos;
}
} // namespace

LamaIO::LamaIO(const TorchModel& model) {
    const ModelSignature& sig = model.signature();
    const std::vector<std::string>& inputs = sig.tensorInputs;
    // A module without `forward` has an empty list and ends here too; past this check inputs[0]
    // and inputs[1] exist.
    if (inputs.size() < 2) {
        throw LamaError(
            QT_TRANSLATE_NOOP("Engine", "Unexpected model inputs (need an image and a mask)."));
    }
    // A name that says "mask" decides; without one, the order image, mask is the convention.
    const auto named = std::find_if(inputs.begin(), inputs.end(), namesMask);
    if (named != inputs.end()) {
        maskName = *named;
        // Searching from the start again lets the mask come first: {"mask", "img"} gives image
        // "img". If all names say mask, no image is left and construction fails.
        const auto image = std::find_if_not(inputs.begin(), inputs.end(), namesMask);
        if (image == inputs.end()) {
            throw LamaError(
                QT_TRANSLATE_NOOP("Engine", "Unexpected model inputs (need an image and a mask)."));
        }
        imageName = *image;
    } else {
        imageName = inputs[0];
        maskName = inputs[1];
    }

    // Without this attribute, size keeps its default of 800.
    if (const auto fixed = model.intAttribute("input_size")) {
        size = *fixed;
    }

    switch (sig.returns) {
    case ModelReturns::nothingUsable:
        throw LamaError(QT_TRANSLATE_NOOP("Engine", "The model has no outputs."));
    case ModelReturns::tensor:
    case ModelReturns::dict:
        outputName = "output";
        break;
    case ModelReturns::tuple:
        // A tuple declared as (int, Tensor) gives "1", counting from zero and including the
        // non-tensor elements.
        outputName = std::to_string(sig.firstTensorInTuple);
        break;
    }
}

} // namespace quillo
