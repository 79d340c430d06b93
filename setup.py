"""Builds the extension tessarn._tessarn with the project's CMake, for pip."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    """Configures a build of the module alone for the running interpreter and copies it out."""

    def build_extension(self, extension):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DTESSARN_BUILD_PYTHON=ON", "-DTESSARN_BUILD_TESTS=OFF",
                        "-DTESSARN_INSTALL=OFF", f"-DPython3_EXECUTABLE={sys.executable}"],
                       check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_tessarn", "-j",
                        str(len(os.sched_getaffinity(0)))], check=True)
        file_name = pathlib.Path(self.get_ext_filename(extension.name)).name
        target = pathlib.Path(self.get_ext_fullpath(extension.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(build / "python" / "tessarn" / file_name, target)


setup(ext_modules=[CMakeExtension("tessarn._tessarn")], cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": "build-python"}})
