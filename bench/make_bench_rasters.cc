// make_bench_rasters [--bil] [classmap|noise|elevation|dotted ...]
// Writes the named benchmark rasters (all four when none is named) into the
// cache directory unless they are there already, and prints for each one a
// line "NAME OMB-PATH [BIL-PATH]". With --bil the same cells are also written
// as a BIL image, for tools that cannot read OMBA rasters.
#include <cstring>
#include <exception>
#include <iostream>
#include <vector>

#include "bench_rasters.h"

namespace {

using omba::bench::RasterRecipe;

const RasterRecipe* RecipeNamed(const char* name) {
  for (const RasterRecipe* recipe : {&omba::bench::kClassMap, &omba::bench::kNoise,
                                     &omba::bench::kElevation, &omba::bench::kDotted}) {
    const char* stem = recipe->stem;
    if (std::strncmp(stem, name, std::strlen(name)) == 0 && stem[std::strlen(name)] == '-') {
      return recipe;
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  bool with_bil = false;
  std::vector<const RasterRecipe*> recipes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--bil") == 0) {
      with_bil = true;
    } else if (const RasterRecipe* recipe = RecipeNamed(argv[i])) {
      recipes.push_back(recipe);
    } else {
      std::cerr << "usage: make_bench_rasters [--bil] [classmap|noise|elevation|dotted ...]\n";
      return 2;
    }
  }
  if (recipes.empty()) {
    recipes = {RecipeNamed("classmap"), RecipeNamed("noise"), RecipeNamed("elevation"),
               RecipeNamed("dotted")};
  }
  try {
    for (const RasterRecipe* recipe : recipes) {
      const std::string omb = omba::bench::EnsureRaster(*recipe, with_bil);
      std::cout << recipe->stem << " " << omb;
      if (with_bil) std::cout << " " << omba::bench::BilPath(*recipe);
      std::cout << "\n";
    }
  } catch (const std::exception& error) {
    std::cerr << "make_bench_rasters: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
