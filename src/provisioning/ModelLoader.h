// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

namespace quillo {

class TorchModel;

// Opening a model file for erasing, the same way wherever it happens (the app's load, the
// installation's check, quillo-cli's --model): load it in an engine, bind its inputs and
// output, and run it once.
namespace ModelLoader {

enum class Check {
    // A small blank warm-up prediction: its failures are left to the first erase, as a
    // fixed-size export refuses the warm-up window. Blank, so that loading never costs what a
    // model spends on paint; the installation's check has run that.
    warmUp,
    // One prediction the size of an erase's, whose failure is the model's: every branch an
    // erase takes has run once before the model replaces the installed one.
    trialErase,
};

// Binds a loaded model and runs the check. Throws what the engine and the binding throw.
void prepare(const TorchModel& model, Check check);

// Loads path in an engine, then prepare().
std::shared_ptr<TorchModel> open(const std::string& path, Check check);

} // namespace ModelLoader

} // namespace quillo
