#pragma once

// The build command templates the Compile preferences edit. "{file}" and
// "{filename}" stand for the build target's quoted file name and base name.
inline constexpr const char* kCompileCommandKey = "compile.command";
inline constexpr const char* kDefaultCompileCommand = "xelatex -interaction=nonstopmode -synctex=1 {file}";
inline constexpr const char* kCustomCommandKey = "terminal.customCommand";
inline constexpr const char* kDefaultCustomCommand = "";
