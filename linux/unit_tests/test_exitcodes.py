import re
from pathlib import Path

from kavrolt_linux.exitcodes import ExitCode

EXIT_CODES_H = Path(__file__).resolve().parents[2] / "src" / "ExitCodes.h"


def program_exit_codes():
    """Name and value of each code that kavrolt.exe itself defines."""
    text = EXIT_CODES_H.read_text()
    return {re.sub(r"(?<!^)(?=[A-Z])", "_", name[len("Exit"):]).upper(): int(value)
            for name, value in re.findall(r"\b(Exit\w+)\s*=\s*(\d+)", text)}


def test_the_command_names_every_code_of_the_program_alike():
    assert program_exit_codes() == {code.name: code.value for code in ExitCode}
