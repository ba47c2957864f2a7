// pitched
