/*
 * Puts a conversion's open question to the user as a row of buttons and writes the answer into the
 * request. Each call settles one question: consent to replace a file if that is wanted, otherwise
 * the one named by asked.question. The choices go through pick, which pairs each button label with
 * its value, and pickLayout builds the layout choices on top of it. False means the request has no
 * new answer to go on with.
 */
#include "ConversionQuestions.h"

#include "SaveSizes.h"
#include "TransferQuestions.h"

#include <QCoreApplication>

#include <vector>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ConversionQuestions", text);
}

// The user picks one of the choices, or Cancel (false).
template <typename T>
bool pick(QWidget* parent, const AskUser& ask, const QString& text, const std::vector<std::pair<QString, T>>& choices,
          T& picked)
{
    // Buttons and choices share their indexes, and Cancel comes last. With three choices, 0 to 2
    // pick a value, 3 is Cancel and -1 is no button; the last two leave picked untouched.
    QStringList buttons;
    for (const auto& choice : choices)
        buttons << choice.first;
    const int answer = ask(parent, text, buttons << tr("Cancel"));
    if (answer < 0 || answer >= static_cast<int>(choices.size()))
        return false;
    picked = choices[static_cast<size_t>(answer)].second;
    return true;
}

bool pickLayout(QWidget* parent, const AskUser& ask, const QString& text, bool allLayouts,
                std::optional<SaveFormat>& layout)
{
    std::vector<std::pair<QString, SaveFormat>> choices = {{tr("The cartridge's order"), SaveFormat::Raw},
                                                           {tr("mupen64plus's (Project64's)"), SaveFormat::Mupen64plus}};
    // Only the output question offers these two; for an input file the choice is between the first
    // two orders.
    if (allLayouts)
        choices.insert(choices.end(), {{tr("ares"), SaveFormat::Ares}, {tr("RetroArch (.srm)"), SaveFormat::Retroarch}});
    SaveFormat picked = SaveFormat::Raw;
    if (!pick(parent, ask, text, choices, picked))
        return false;
    layout = picked;
    return true;
}

} // namespace

bool answer_conversion_question(QWidget* parent, const AskUser& ask, const SaveConversion& asked,
                                SaveConversionRequest& request)
{
    // Tested before the question itself, so while a replacement needs consent nothing else is
    // asked. A refusal also clears force in the request.
    if (asked.forceReplaces) {
        const bool yes = ask(parent, asked.reason + "\n\n" + tr("Replace it anyway?"), {tr("Replace it"), tr("Cancel")}) == 0;
        request.force = yes;
        return yes;
    }
    switch (asked.question) {
    case ConversionQuestion::SaveType: {
        std::vector<std::pair<QString, SaveType>> types;
        for (SaveType type : {SaveType::Sram, SaveType::Eeprom, SaveType::FlashRam})
            types.emplace_back(save_type_title(type), type);
        SaveType picked = SaveType::Sram;
        if (!pick(parent, ask, asked.reason + "\n\n" + tr("Which save does it hold?"), types, picked))
            return false;
        request.saveType = picked;
        return true;
    }
    case ConversionQuestion::SaveSize: {
        std::vector<std::pair<QString, int>> sizes;
        // The sizes offered depend on the save's type; with no type known, those of SRAM are
        // listed.
        for (int size : save_sizes_of(asked.saveType.value_or(SaveType::Sram)))
            sizes.emplace_back(save_size_label(size), size);
        // Set before the size is asked, so the type stays in the request even if the user then
        // cancels.
        request.saveType = asked.saveType;
        return pick(parent, ask, asked.reason + "\n\n" + tr("How large is the save?"), sizes, request.saveSize);
    }
    case ConversionQuestion::InLayout:
        return pickLayout(parent, ask, asked.reason + "\n\n" + tr("Which order is it in?"), false, request.from);
    case ConversionQuestion::OutLayout:
        return pickLayout(parent, ask, asked.reason + "\n\n" + tr("Which layout should it be written in?"), true,
                          request.to);
    case ConversionQuestion::None: break;
    }
    return false;
}
