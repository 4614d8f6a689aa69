"""Builds camwarn's compiled module with the project's own CMake build.

The package lives in python/ of the camwarn source tree and is built from
it in place (`pip install --no-build-isolation ./python`): CMake configures
the whole tree, builds only the module's target, and the module is copied
into the wheel.  CMAKE_ARGS adds options to the configure step (for
example -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); CMAKE_BUILD_PARALLEL_LEVEL
sets the build's parallelism.
"""

import os
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
SOURCE_TREE = HERE.parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (SOURCE_TREE / "include" / "camwarn" / "camwarn.h").exists():
            raise RuntimeError(f"camwarn's package builds inside the camwarn source tree; {SOURCE_TREE} is not one")
        build_dir = Path(self.build_temp).resolve() / "cmake"
        module_dir = build_dir / "python" / "camwarn"
        configure = [
            "cmake", "-S", str(SOURCE_TREE), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DCAMWARN_BUILD_PYTHON=ON",
            "-DBUILD_TESTING=OFF",
            "-DCAMWARN_BUILD_BENCH=OFF",
            *shlex.split(os.environ.get("CMAKE_ARGS", "")),
        ]
        subprocess.run(configure, check=True)
        build = ["cmake", "--build", str(build_dir), "--target", "camwarn_python"]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            build += ["-j", str(os.cpu_count() or 1)]
        subprocess.run(build, check=True)
        built = next(module_dir.glob("_camwarn*" + (".pyd" if os.name == "nt" else ".so")))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built, target)


setup(ext_modules=[CMakeExtension("camwarn._camwarn")], cmdclass={"build_ext": CMakeBuild})
