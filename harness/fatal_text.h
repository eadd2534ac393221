// The standard-error line a run that ends with a fatal status must print.
#pragma once

// The numbered error line of status 2, 7 or 10; null for any other status.
inline const char* fatalText(int status) {
  switch (status) {
    case 2:
      return "Error 2: No enougth memory\n";
    case 7:
      return "Error 7: There is no nodes in the lattice\n";
    case 10:
      return "Error 10: It was not possible to create the lattice\n";
    default:
      return nullptr;
  }
}
