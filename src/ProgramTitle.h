/*
 * Defines the program's title once, as a constant its includers share.
 */
#pragma once
#include <string>

inline const std::wstring ProgramTitle = L"kavrolt";
