// Every message that Morvane shows, built in one place so that tests compare whole strings.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace morvane::messages {

inline std::string CannotOpenFile(const std::string& fileName) {
    return "Cannot open file " + fileName;
}
inline std::string CannotCreateFile(const std::string& fileName) {
    return "Cannot create file " + fileName;
}
inline std::string StreamReadError() {
    return "Stream read error";
}
inline std::string StreamWriteError() {
    return "Stream write error";
}
inline std::string ListIndexOutOfBounds(long long index) {
    return "List index out of bounds (" + std::to_string(index) + ")";
}
inline std::string BitmapImageNotValid() {
    return "Bitmap image is not valid";
}
inline std::string OutOfMemory() {
    return "Out of memory";
}

// A frame that no frame header can describe; frameNumber counts from 1, as pic1.bmp is frame 1.
inline std::string FrameTooLarge(long long frameNumber, long long width, long long height) {
    return "Frame " + std::to_string(frameNumber) + " is " + std::to_string(width) + " x " +
           std::to_string(height) + " pixels; a PCA frame holds at most 255 x 255";
}
inline std::string FrameDataTooLong(long long frameNumber, std::size_t dataLength) {
    return "Frame " + std::to_string(frameNumber) + " needs " + std::to_string(dataLength) +
           " bytes of data; a PCA frame holds at most 65535";
}
// The same for frames made of pictures, whose size and dithering the command chose.
inline std::string PackedFrameDataTooLong(long long frameNumber, std::size_t dataLength) {
    return FrameDataTooLong(frameNumber, dataLength) + " (use a smaller --size, or --dither none)";
}

// A 1-based frame number past the end of a file's frames.
inline std::string NoSuchFrame(const std::string& fileName, long long frameNumber,
                               long long frameCount) {
    return "Frame " + std::to_string(frameNumber) + " does not exist: " + fileName + " has " +
           std::to_string(frameCount) + (frameCount == 1 ? " frame" : " frames");
}

// What a picture or frames pasted from the clipboard are called in the messages about them.
inline std::string PastedPictureName() {
    return "the pasted picture";
}
inline std::string PastedFramesName() {
    return "the pasted frames";
}

// Pictures read into frames (pack, picture insertion).
inline std::string PictureFormatNotRecognised(const std::string& fileName) {
    return "Picture format not recognised: " + fileName;
}
// A picture its reader gave up on; `reason` is the reader's own words.
inline std::string PictureNotReadable(const std::string& fileName, const std::string& reason) {
    return "Cannot read picture " + fileName + ": " + reason;
}
inline std::string PictureTooLargeToRead(const std::string& fileName, long long width,
                                         long long height, long long maxSide) {
    return "Picture " + fileName + " is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels; pictures of at most " + std::to_string(maxSide) + " x " +
           std::to_string(maxSide) + " can be read";
}
// A picture read at its own size that no frame header can hold.
inline std::string PictureTooLargeForFrame(const std::string& fileName, long long width,
                                           long long height) {
    return "Picture " + fileName + " is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels; a PCA frame holds at most 255 x 255 (choose a size to fit it)";
}
// A progressive JPEG of more scans than any encoder writes: each costs a pass over the picture.
inline std::string TooManyScans(const std::string& fileName, long long maxScans) {
    return PictureNotReadable(fileName, "it has more than " + std::to_string(maxScans) +
                                            " scans, more than any encoder writes");
}
inline std::string TooManyFrames(const std::string& fileName, long long maxFrames) {
    return "Picture " + fileName + " gives more than " + std::to_string(maxFrames) + " frames";
}
// Writing pictures and whole animations.
inline std::string OptionOutOfRange(const std::string& what, long long value, long long min,
                                    long long max) {
    return "The " + what + " must be from " + std::to_string(min) + " to " + std::to_string(max) +
           ", not " + std::to_string(value);
}
inline std::string NothingToWrite() {
    return "The animation has no frame with pixels to write";
}
inline std::string PictureTooLarge(const std::string& format, long long width, long long height,
                                   long long maxSide) {
    return "A " + format + " picture of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels is too large to write (at most " + std::to_string(maxSide) + " pixels a side)";
}
inline std::string PictureHasTooManyPixels(const std::string& format, long long width,
                                           long long height, unsigned long long maxPixels) {
    return "A " + format + " picture of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels is too large to write (at most " + std::to_string(maxPixels) +
           " pixels in all)";
}
inline std::string FrameWithoutPixels(long long frameNumber) {
    return "Frame " + std::to_string(frameNumber) + " has no pixels to write";
}
inline std::string UnsupportedAnimationFormat(const std::string& fileName) {
    return "Cannot write " + fileName + ": the name must end in .gif, .webp or .png";
}
inline std::string PictureWriteFailed(const std::string& format, const std::string& detail) {
    return "Cannot write the " + format + " picture: " + detail;
}
// An output that would lose a file: one of the command's inputs, or a picture pack was meant to
// read.
inline std::string OutputIsAnInput(const std::string& output, const std::string& input) {
    return "Cannot write " + output + ": it is the same file as the input " + input;
}
inline std::string OutputIsAPicture(const std::string& output) {
    return "Cannot write " + output +
           ": it holds a picture (pack OUT.pca PICTURE...: the PCA file comes first)";
}
// The editor started where no window can be shown.
inline std::string NoDisplay() {
    return "cannot show a window: no display (DISPLAY and WAYLAND_DISPLAY are unset); "
           "morvane-cli does the same jobs without one";
}

// A command that reads a PCA file given a picture instead: a warning, and the file is read as PCA
// records all the same.
inline std::string PictureGivenForPca(const std::string& fileName, const std::string& format) {
    return fileName + " is " + (format == "ICO" ? "an " : "a ") + format +
           " picture, not a PCA file; to make an animation of it: morvane-cli pack OUT.pca " +
           fileName;
}
inline std::string CannotCreateFolder(const std::string& folder) {
    return "Cannot create folder " + folder;
}

// Reading and memory limits; sizes in binary units, as "1 GiB" or "18.6 GiB".
inline std::string SizeText(unsigned long long bytes) {
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    unsigned long long whole = bytes;
    while (whole >= 1024 && unit < 4) {
        whole /= 1024;
        ++unit;
    }
    if (unit == 0) {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    // Tenths, rounded up, so that a size just past a limit never reads as the limit.
    const unsigned long long scale = 1ULL << (10 * unit);
    const unsigned long long tenths =
        (bytes / scale) * 10 + ((bytes % scale) * 10 + scale - 1) / scale;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "." + a temporary.
        text += '.';
        text += std::to_string(tenths % 10);
    }
    return text + " " + units[unit];
}
inline std::string InputTooLarge(const std::string& fileName, unsigned long long limit) {
    return "Cannot read " + fileName + ": it holds more than " + SizeText(limit) +
           ", the most one input may hold";
}
// What --max-memory and MORVANE_MAX_MEMORY take.
inline std::string MemorySizeValues() {
    return "a size above 0 such as 4G, 512M or 1000000";
}
inline std::string MemoryLimitNotASize(const std::string& variable, const std::string& value) {
    return "The environment variable " + variable + " holds '" + value + "', not " +
           MemorySizeValues();
}
// A picture whose canvases, decoder buffers and frames would pass the memory limit.
inline std::string PictureNeedsTooMuchMemory(const std::string& fileName, unsigned long long needed,
                                             unsigned long long limit) {
    return "Picture " + fileName + " needs " + SizeText(needed) +
           " of memory to read, more than the limit of " + SizeText(limit) +
           " (--max-memory, MORVANE_MAX_MEMORY)";
}
inline std::string FramesNeedTooMuchMemory(const std::string& fileName, unsigned long long needed,
                                           unsigned long long limit) {
    return "The frames of " + fileName + " need " + SizeText(needed) +
           " of memory, more than the limit of " + SizeText(limit);
}

// Recovery copies of unsaved frames.
inline std::string RecoveryCopyDamaged(const std::string& fileName) {
    return "Cannot read the recovery copy " + fileName + ": it is damaged or cut short";
}
// What a document without a file is called where its name would stand.
inline std::string NewAnimation() {
    return "New animation";
}
// An entry of the "Recover unsaved frames" menu: "2026-05-01 14:03:22   logo.pca   12 frames".
inline std::string RecoveryCopyEntry(const std::string& time, const std::string& name,
                                     long long frameCount) {
    return time + "   " + name + "   " + std::to_string(frameCount) +
           (frameCount == 1 ? " frame" : " frames");
}

// Command lines that morvane-cli does not take (exit status 2), and its general help.
inline std::string CliUsage() {
    return "usage: morvane-cli COMMAND [OPTIONS] ARGUMENTS";
}
inline std::string CliHelpUsage() {
    return "usage: morvane-cli help [COMMAND]";
}
// `synopsis`: "export [--format bmp|png] IN.pca [DIR]".
inline std::string CommandUsage(const std::string& synopsis) {
    return "usage: morvane-cli " + synopsis;
}
// The general help around the list of commands.
inline std::string CliHelpIntro() {
    return "The editor's jobs on PCA animation files, without the window.\n\nCommands:\n";
}
inline std::string CliHelpOutro() {
    return "\nFrame numbers count from 1. 'morvane-cli help COMMAND' describes one command, as\n"
           "'morvane-cli COMMAND --help' does; 'morvane-cli --version' prints the version.\n";
}
inline std::string NoCommandGiven() {
    return "no command given";
}
inline std::string UnknownCommand(const std::string& name) {
    return (name.starts_with('-') ? "unknown option " : "unknown command ") + name +
           " (see morvane-cli --help)";
}
inline std::string HelpUnknownCommand(const std::string& name) {
    return "help: unknown command " + name;
}
inline std::string UnknownOption(const std::string& command, const std::string& option) {
    return command + ": unknown option " + option + " (see morvane-cli " + command + " --help)";
}
inline std::string OptionNeedsValue(const std::string& command, const std::string& option) {
    return command + ": option " + option + " needs a value";
}
inline std::string ArgumentCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " argument" : " arguments");
}
// How many arguments a command takes: "2 arguments", "1 or 2 arguments", "at least 1 argument".
inline std::string ExpectedArguments(std::size_t min, std::size_t max, bool unlimited) {
    if (unlimited) {
        return "at least " + ArgumentCount(min);
    }
    if (min == max) {
        return ArgumentCount(min);
    }
    return std::to_string(min) + " or " + ArgumentCount(max);
}
inline std::string WrongArgumentCount(const std::string& command, const std::string& expected,
                                      std::size_t count) {
    return command + ": expected " + expected + ", got " + std::to_string(count);
}
inline std::string HelpWrongArgumentCount(std::size_t count) {
    return WrongArgumentCount("help", "0 or 1 arguments", count);
}
inline std::string BadFrameNumber(const std::string& text) {
    return "bad frame number '" + text + "'";
}
// An option given a value it does not take; `expected` says what it takes.
inline std::string BadOptionValue(const std::string& option, const std::string& expected,
                                  const std::string& value) {
    return option + " takes " + expected + ", not '" + value + "'";
}
inline std::string WholeNumberValues(long long min, long long max) {
    return "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
}
inline std::string FrameFormatValues() {
    return "bmp or png";
}
inline std::string SizeValues() {
    return "WxH, each from 1 to 255";
}
inline std::string FitValues() {
    return "contain, cover or stretch";
}
inline std::string ScalerValues() {
    return "smooth or nearest";
}
inline std::string DitherValues() {
    return "none, ordered or diffusion";
}
inline std::string BackgroundValues() {
    return "six hex digits RRGGBB";
}
// --start takes 0, --duration does not.
inline std::string TimeValues(bool zeroAllowed) {
    return zeroAllowed ? "seconds (2.5) or MM:SS.s (1:02.5)"
                       : "seconds (2.5) or MM:SS.s (1:02.5), more than 0";
}

// The editor's own texts beyond the classic form, whose captions stay in its layout table.
// The application's title: the caption of every error box and of the progress dialog.
inline std::string ApplicationTitle() {
    return "Morvane";
}
// morvane --help.
inline std::string EditorUsage() {
    return "usage: morvane [QT-OPTIONS] [FILE]\n"
           "The editor of PCA animation files: opens FILE, if given, in its window.\n"
           "\n"
           "Options:\n"
           "  -h, --help           show this help\n"
           "  --version            print the version\n"
           "Qt's own options, among them:\n"
           "  -platform NAME       the window system: xcb, wayland, offscreen, ...\n"
           "  -display DISPLAY     the X display to show the window on\n"
           "  -style STYLE         the widget style: fusion, windows, ...\n"
           "  -stylesheet FILE     a Qt style sheet for the window\n"
           "  -reverse             lay the window out from right to left\n"
           "\n"
           "'morvane-cli --help' lists the same jobs without the window.\n";
}

// The commands of the frame list's menu; the history names a step after its command, without
// the dots: "Undo Insert pictures".
inline std::string InsertPicturesCommand() {
    return "Insert pictures...";
}
inline std::string ReplaceWithPictureCommand() {
    return "Replace with picture...";
}
inline std::string CutCommand() {
    return "Cut";
}
inline std::string CopyCommand() {
    return "Copy";
}
inline std::string PasteCommand() {
    return "Paste";
}
inline std::string DeleteFramesCommand() {
    return "Delete frames";
}
inline std::string DuplicateCommand() {
    return "Duplicate";
}
inline std::string MoveUpCommand() {
    return "Move up";
}
inline std::string MoveDownCommand() {
    return "Move down";
}
inline std::string PreviewCommand() {
    return "Preview";
}
inline std::string ExportAnimationCommand() {
    return "Export animation...";
}
inline std::string RecoverCommand() {
    return "Recover unsaved frames";
}
// "Undo", or "Undo Cut" once the history holds a step.
inline std::string UndoCommand(const std::string& step) {
    return step.empty() ? "Undo" : "Undo " + step;
}
inline std::string RedoCommand(const std::string& step) {
    return step.empty() ? "Redo" : "Redo " + step;
}
// The filter of the dialogs that choose pictures to insert or to replace a frame with.
inline std::string PicturesFilter(const std::string& patterns) {
    return "Pictures|" + patterns + "|All files|*.*";
}
// The tip over a frame of the frame list.
inline std::string FrameTip(long long frameNumber, long long frameCount, long long width,
                            long long height) {
    return "Frame " + std::to_string(frameNumber) + " of " + std::to_string(frameCount) + ", " +
           std::to_string(width) + " x " + std::to_string(height);
}

// The progress dialog of a long command.
inline std::string ProgressCancel() {
    return "Cancel";
}
inline std::string ReadingPicturesProgress() {
    return "Reading pictures...";
}
inline std::string InsertingPicturesProgress() {
    return "Inserting pictures...";
}
inline std::string PastingProgress() {
    return "Pasting...";
}
inline std::string ExportingAnimationProgress() {
    return "Exporting the animation...";
}
inline std::string SavingAllFramesProgress() {
    return "Saving all frames...";
}

// Why the file dialog's preview shows no picture.
inline std::string PreviewTooLarge() {
    return "too large to preview";
}
inline std::string PreviewCannotRead() {
    return "cannot be read";
}
inline std::string PreviewNotAPicture() {
    return "not a picture that can be read";
}
inline std::string PreviewNoFrames() {
    return "no frames";
}
inline std::string PreviewEmptyPicture() {
    return "empty picture";
}
inline std::string PreviewNotABmp() {
    return "not a BMP picture";
}

// The picture options dialog, asked after pictures are chosen: how they become frames.
inline std::string PictureOptionsTitle() {
    return "Picture options";
}
inline std::string SizeLabel() {
    return "Size";
}
inline std::string FitLabel() {
    return "Fit";
}
inline std::string ScalingLabel() {
    return "Scaling";
}
inline std::string BackgroundLabel() {
    return "Background";
}
inline std::string DitheringLabel() {
    return "Dithering";
}
inline std::string ClipStartLabel() {
    return "Clip start";
}
inline std::string ClipLengthLabel() {
    return "Clip length";
}
// Between the width and the height.
inline std::string SizeSeparator() {
    return "x";
}
// A side of 0: each picture keeps its own.
inline std::string OwnSide() {
    return "own";
}
inline std::string SecondsSuffix() {
    return " s";
}
// A clip length of 0.
inline std::string ToTheEnd() {
    return "to the end";
}
// The choices in the order of TFit, TScaler and TDither.
inline std::vector<std::string> FitChoices() {
    return {"Fit inside", "Fill and crop", "Stretch"};
}
inline std::vector<std::string> ScalerChoices() {
    return {"Smooth", "Nearest"};
}
inline std::vector<std::string> DitherChoices() {
    return {"None", "Ordered", "Error diffusion"};
}
inline std::string FrameSizeNote(long long width, long long height) {
    return "The animation's frames are " + std::to_string(width) + " x " + std::to_string(height) +
           ": phones show one frame size";
}

// The preview window.
inline std::string PreviewTitle() {
    return "Preview";
}
// `name` is the document's file name, or NewAnimation().
inline std::string PreviewTitleOf(const std::string& name) {
    return name + " - " + PreviewTitle();
}
inline std::string StepBackButton() {
    return "Back";
}
inline std::string StepForwardButton() {
    return "Forward";
}
inline std::string PlayButton() {
    return "Play";
}
inline std::string PauseButton() {
    return "Pause";
}
inline std::string SpeedLabel() {
    return "Speed";
}
inline std::string FpsSuffix() {
    return " fps";
}
inline std::string ZoomLabel() {
    return "Zoom";
}
inline std::string ZoomSuffix() {
    return "x";
}
inline std::string AsSavedBox() {
    return "As saved";
}
inline std::string AsSavedTip() {
    return "The colours a save stores: 4 bits per channel";
}
// frameNumber counts from 1.
inline std::string PreviewFramePosition(long long frameNumber, long long frameCount) {
    return frameCount == 0
               ? "no frames"
               : "frame " + std::to_string(frameNumber) + " of " + std::to_string(frameCount);
}

} // namespace morvane::messages
